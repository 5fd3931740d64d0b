// The message sender window.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "UnitProcesscontrol.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The message kinds the window offers, in this order.
extern const QStringList MessageKinds;

namespace vivuve {

// A W.Param or L.Param field: decimal or "0x" hexadecimal, blanks around it ignored,
// empty meaning 0. Nothing when the text is not such a number or exceeds 32 bits.
std::optional<std::uint32_t> ParseMessageParam(const QString& text);

// The X11 side of the window messages. Each opens its own connection to displayName
// (empty: the DISPLAY of the environment) and acts on the top-level windows whose
// _NET_WM_PID is pid, made on this host. The result is the number of windows reached, or
// nothing when the display cannot be opened (or X11 is not built in).
//
// WM_CLOSE: an ICCCM WM_DELETE_WINDOW client message to each window that takes it.
std::optional<int> CloseProcessWindowsX11(const QByteArray& displayName, std::uint32_t pid);
// WM_MOVE: moves each mapped window's top-left corner to (x, y) on the root window.
std::optional<int> MoveProcessWindowsX11(const QByteArray& displayName, std::uint32_t pid, int x,
                                         int y);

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
  // was opened. Shows its name and identifier in LabelProcInfo.
  void SetTarget(const vivuve::TProcInfo& info);
  // No process selected: Send sends nothing.
  void ClearTarget();

  // The X display whose windows WM_CLOSE and WM_MOVE reach. Empty (the default): the
  // display of this session, and only when the session runs on X11.
  void SetX11DisplayName(const QByteArray& displayName) { FX11DisplayName = displayName; }

 private:
  void ShowOutcome(const QString& outcome);
  bool TargetStillRunning() const;

  std::optional<vivuve::TProcInfo> FTarget;
  std::optional<std::uint64_t> FTargetStartTime;
  QString FTargetText;
  QByteArray FX11DisplayName;
};

extern TFormMSGsender* FormMSGsender;
