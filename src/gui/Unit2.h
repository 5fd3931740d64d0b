// The process information window: nine lines on the selected process, and a web
// search for its executable name.
#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ProcessDetails.h"
#include "UnitProcesscontrol.h"

class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

class TFormProcessInfo : public QWidget {
  Q_OBJECT

 public:
  explicit TFormProcessInfo(QWidget* parent = nullptr);

  // Clears the memo and writes the nine lines for `info`, then, after an empty line, the
  // `details` the system tells of the running process where there are any; remembers
  // its name for the web search.
  void Fill(const vivuve::TProcInfo& info,
            const std::optional<vivuve::ProcessDetails>& details = std::nullopt);

  // The nine lines, joined by LF.
  static QString InfoText(const vivuve::TProcInfo& info);
  // The lines of the details: its user, its program file, its command line.
  static QString DetailsText(const vivuve::ProcessDetails& details);

  // Told when no web browser could be started for the search, with what to tell the user.
  std::function<void(const QString& text)> OnSearchNotOpened;

  // The web search address for an executable name.
  static QUrl SearchUrl(const std::string& exeName);

  const std::string& ExeName() const { return FExeName; }

  QPlainTextEdit* MemoInfo = nullptr;
  QPushButton* ButtonClose = nullptr;
  QPushButton* Button1 = nullptr;

  void Button1Click();
  void ButtonCloseClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // FormKeyDown: Esc closes
  // The form sees the keys of its controls first, so Esc closes it whichever has focus.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string FExeName;
};

extern TFormProcessInfo* FormProcessInfo;
