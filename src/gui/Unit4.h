// The message sender window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "UnitProcesscontrol.h"
#include "WindowMessages.h"

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vivuve {

// The message kinds the window offers, in this order.
extern const QStringList MessageKinds;

// A W.Param or L.Param field: decimal or "0x" hexadecimal, blanks around it ignored,
// empty meaning 0. Nothing when the text is not such a number or exceeds 32 bits.
std::optional<std::uint32_t> ParseMessageParam(const QString& text);

}  // namespace vivuve

class TFormMSGsender : public QWidget {
  Q_OBJECT

 public:
  explicit TFormMSGsender(QWidget* parent = nullptr);

  QLabel* LabelProcInfo = nullptr;
  QComboBox* ComboBoxWMkinds = nullptr;
  QLabel* LabeledEdit1Label = nullptr;
  QLineEdit* LabeledEdit1 = nullptr;
  QLabel* LabeledEdit2Label = nullptr;
  QLineEdit* LabeledEdit2 = nullptr;
  QPushButton* BtnSendMessage = nullptr;
  QPushButton* BtnClose = nullptr;

  void BtnSendMessageClick();
  void BtnCloseClick();

  // The process the messages go to: the one selected in the main window when the window
  // was opened, with the start time its snapshot recorded, so that a process that has
  // since taken its PID gets nothing. Shows its name and identifier in LabelProcInfo.
  void SetTarget(const vivuve::TProcInfo& info, std::uint64_t startTime);
  // No process selected: Send sends nothing.
  void ClearTarget();

  // The X display whose windows WM_CLOSE and WM_MOVE reach where windows live on X11.
  // Empty (the default): the display of this session, and only when it runs on X11.
  void SetX11DisplayName(const QByteArray& displayName) { FX11DisplayName = displayName; }
  // What the label adds when the session cannot send window messages, or nothing.
  QString SessionNote() const;

 protected:
  // Esc closes the window, whichever control has the focus (the form sees their keys
  // first), as it closes the other windows.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowOutcome(const QString& outcome);

  std::optional<vivuve::MessageTarget> FTarget;
  QString FTargetText;
  QByteArray FX11DisplayName;
};

extern TFormMSGsender* FormMSGsender;
