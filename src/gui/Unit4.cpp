// The message sender window: its layout, and Send wired to the window messages of the
// core for the process selected when the window was opened.
#include "Unit4.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "FitText.h"
#include "NameRules.h"
#include "WindowMessages.h"

// The window's single instance; this file only declares it, null at start.
TFormMSGsender* FormMSGsender = nullptr;

namespace vivuve {

// BtnSendMessageClick maps a kind to its message by its position in this list, so reordering or
// adding a kind needs the same change in kMessages there.
const QStringList MessageKinds{QStringLiteral("WM_MOVE"), QStringLiteral("WM_CLOSE"),
                               QStringLiteral("WM_QUIT")};

// Blanks are trimmed, an empty field means 0, a leading "0x" or "0X" switches to base 16, and
// digits are added one at a time; for example "0x1F" gives 1*16+15 = 31, while "-1", "1.5" or "12
// 3" fail on their first non-digit.
std::optional<std::uint32_t> ParseMessageParam(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0u;
  int base = 10;
  QStringView digits(trimmed);
  if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    digits = digits.mid(2);
  }
  // A bare "0x" is refused rather than read as 0.
  if (digits.isEmpty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const QChar c : digits) {
    // Decimal digits count in both bases; letters only in base 16, so "ff" without "0x" yields -1
    // and is refused.
    const int digit = c.isDigit()                            ? c.digitValue()
                      : base == 16 && c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                      : base == 16 && c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                             : -1;
    // Only ASCII digits count: digitValue() also knows other scripts' digits.
    if (digit < 0 || c.unicode() > 0x7F) return std::nullopt;
    // The limit is checked after every digit, so before each multiplication the value is at most
    // 0xFFFFFFFF and the 64-bit product (at most 0xFFFFFFFF*16+15) cannot wrap; "4294967296" fails
    // on its last digit.
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace vivuve

namespace {

// Singular only for exactly 1; 0 reads "0 windows".
QString WindowCount(int count) {
  return count == 1 ? QStringLiteral("1 window") : QStringLiteral("%1 windows").arg(count);
}

}  // namespace

// With CustomizeWindowHint only the listed hints apply, so the title bar shows the title without
// system buttons; the window is left through Close or Esc.
TFormMSGsender::TFormMSGsender(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Message Sender"));
  setFixedSize(365, 187);
  setFont(vivuve::LaidOutFont());

  // Placeholder text until SetTarget or ClearTarget replaces it.
  LabelProcInfo = new QLabel(QStringLiteral("LabelProcInfo"), this);
  LabelProcInfo->setObjectName(QStringLiteral("LabelProcInfo"));
  LabelProcInfo->setGeometry(8, 8, 153, 171);
  LabelProcInfo->setWordWrap(true);
  LabelProcInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text, so an executable name containing markup characters is shown as it is.
  LabelProcInfo->setTextFormat(Qt::PlainText);

  ComboBoxWMkinds = new QComboBox(this);
  ComboBoxWMkinds->setObjectName(QStringLiteral("ComboBoxWMkinds"));
  ComboBoxWMkinds->setEditable(false);
  ComboBoxWMkinds->setGeometry(167, 8, 190, 21);
  ComboBoxWMkinds->addItems(vivuve::MessageKinds);
  // No kind chosen until the user chooses one: Send sends nothing before.
  ComboBoxWMkinds->setCurrentIndex(-1);

  LabeledEdit1Label = new QLabel(QStringLiteral("W.Param"), this);
  LabeledEdit1Label->setObjectName(QStringLiteral("LabeledEdit1Label"));
  LabeledEdit1Label->setGeometry(167, 32, 44, 13);
  LabeledEdit1 = new QLineEdit(this);
  LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
  LabeledEdit1->setGeometry(167, 48, 190, 21);
  LabeledEdit1Label->setBuddy(LabeledEdit1);

  LabeledEdit2Label = new QLabel(QStringLiteral("L.Param"), this);
  LabeledEdit2Label->setObjectName(QStringLiteral("LabeledEdit2Label"));
  LabeledEdit2Label->setGeometry(167, 72, 39, 13);
  LabeledEdit2 = new QLineEdit(this);
  LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
  LabeledEdit2->setGeometry(167, 88, 190, 21);
  LabeledEdit2Label->setBuddy(LabeledEdit2);
  vivuve::FitLabelText(LabeledEdit1Label);
  vivuve::FitLabelText(LabeledEdit2Label);

  BtnSendMessage = new QPushButton(QStringLiteral("&Send message"), this);
  BtnSendMessage->setObjectName(QStringLiteral("BtnSendMessage"));
  BtnSendMessage->setGeometry(167, 115, 190, 30);
  connect(BtnSendMessage, &QPushButton::clicked, this, &TFormMSGsender::BtnSendMessageClick);

  BtnClose = new QPushButton(QStringLiteral("&Close"), this);
  BtnClose->setObjectName(QStringLiteral("BtnClose"));
  BtnClose->setGeometry(167, 151, 190, 30);
  connect(BtnClose, &QPushButton::clicked, this, &TFormMSGsender::BtnCloseClick);

  setTabOrder(ComboBoxWMkinds, LabeledEdit1);
  setTabOrder(LabeledEdit1, LabeledEdit2);
  setTabOrder(LabeledEdit2, BtnSendMessage);
  setTabOrder(BtnSendMessage, BtnClose);
  ComboBoxWMkinds->setFocus();

  // Only children that exist at this point get the filter; a control added later would need its
  // own installEventFilter call to close on Esc.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// Hiding keeps the object, the target and the typed fields for the next time the window is shown.
void TFormMSGsender::BtnCloseClick() {
  hide();
}

// Reached only for keys no child consumed; the event filter catches Esc before a child can take
// it.
void TFormMSGsender::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFormMSGsender::eventFilter(QObject* watched, QEvent* event) {
  // The list of message kinds, while it is open, is a window of its own: Esc closes it.
  const auto* widget = qobject_cast<const QWidget*>(watched);
  // Only key presses on widgets inside this window qualify; returning true keeps the child from
  // handling the Esc itself.
  if (event->type() == QEvent::KeyPress && widget != nullptr && widget->window() == this &&
      static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    hide();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The text is built once and kept in FTargetText so each later outcome can be shown under it; the
// start time lets a sender tell the recorded process from one that later reuses its PID.
void TFormMSGsender::SetTarget(const vivuve::TProcInfo& info, std::uint64_t startTime) {
  FTarget = vivuve::MessageTarget{info.ProcessID, startTime};
  FTargetText = QString::fromLocal8Bit(info.ExeName) + QStringLiteral("\nProcess ID : ") +
                QString::fromStdString(vivuve::HexId(info.ProcessID)) + SessionNote();
  LabelProcInfo->setText(FTargetText);
}

// The "No process selected." text is kept as FTargetText, so outcomes appear below it as they do
// below a target.
void TFormMSGsender::ClearTarget() {
  FTarget.reset();
  FTargetText = QStringLiteral("No process selected.") + SessionNote();
  LabelProcInfo->setText(FTargetText);
}

// The note appears only when this build needs X11 for window messages, no display name was set,
// and the platform name starts with "wayland" (so "wayland-egl" counts too).
QString TFormMSGsender::SessionNote() const {
  // A native Wayland client cannot reach other programs' windows.
  if (vivuve::WindowMessagesNeedX11() && FX11DisplayName.isEmpty() &&
      QGuiApplication::platformName().startsWith("wayland")) {
    return QStringLiteral(
        "\n\nSending WM_MOVE and WM_CLOSE needs X11; this session runs on "
        "Wayland.");
  }
  return {};
}

// Each outcome replaces the previous one instead of piling up under the target text.
void TFormMSGsender::ShowOutcome(const QString& outcome) {
  LabelProcInfo->setText(FTargetText.isEmpty() ? outcome
                                               : FTargetText + QStringLiteral("\n\n") + outcome);
}

// Checks run in a fixed order: target, W.Param, L.Param, kind, session, then the send; the first
// failure is reported and nothing is sent, so a bad W.Param is reported even when no kind is
// chosen.
void TFormMSGsender::BtnSendMessageClick() {
  if (!FTarget) {
    ShowOutcome(QStringLiteral("No process selected: nothing sent."));
    return;
  }
  const auto wParam = vivuve::ParseMessageParam(LabeledEdit1->text());
  const auto lParam = vivuve::ParseMessageParam(LabeledEdit2->text());
  const auto notANumber = [](const QLabel* label, const QLineEdit* field) {
    return QStringLiteral("%1 \"%2\" is not a number (decimal or 0x hexadecimal): nothing sent.")
        .arg(label->text(), field->text());
  };
  if (!wParam) {
    ShowOutcome(notANumber(LabeledEdit1Label, LabeledEdit1));
    return;
  }
  if (!lParam) {
    ShowOutcome(notANumber(LabeledEdit2Label, LabeledEdit2));
    return;
  }
  const QString kind = ComboBoxWMkinds->currentText();
  // With no kind selected the text is empty and indexOf returns -1.
  const int index = vivuve::MessageKinds.indexOf(kind);
  if (index < 0) {
    ShowOutcome(QStringLiteral("No message kind chosen: nothing sent."));
    return;
  }
  // In the order of MessageKinds.
  constexpr vivuve::WindowMessage kMessages[] = {
      vivuve::WindowMessage::Move, vivuve::WindowMessage::Close, vivuve::WindowMessage::Quit};
  // index is 0, 1 or 2 here because it came from MessageKinds, which has three entries.
  const vivuve::WindowMessage message = kMessages[index];

  // WM_QUIT is exempt from this check; WM_MOVE and WM_CLOSE are refused when no display is named,
  // the build needs X11 and the platform is not "xcb", which covers more than the Wayland case
  // SessionNote names.
  if (message != vivuve::WindowMessage::Quit && FX11DisplayName.isEmpty() &&
      vivuve::WindowMessagesNeedX11() && QGuiApplication::platformName() != QLatin1String("xcb")) {
    // Still refuse a process that is gone before saying what the session lacks.
    if (vivuve::RunningProcessStartTimeOf(FTarget->processId) != FTarget->startTime) {
      ShowOutcome(QStringLiteral("The process is no longer running: nothing sent."));
    } else {
      ShowOutcome(QStringLiteral("%1 needs an X11 session: nothing sent.").arg(kind));
    }
    return;
  }
  // An empty display name means this session's own display.
  const vivuve::WindowMessageOutcome outcome =
      vivuve::SendWindowMessage(*FTarget, message, FX11DisplayName.toStdString(), *wParam, *lParam);

  switch (outcome.result) {
    case vivuve::WindowMessageResult::Sent:
      if (message == vivuve::WindowMessage::Quit) {
        ShowOutcome(QStringLiteral("WM_QUIT: asked the process to end (%1).")
                        .arg(QString::fromStdString(outcome.means)));
      } else {
        // The place shown is the one MovePlaceOf derives from the L.Param value that was sent.
        const QString where = message == vivuve::WindowMessage::Move
                                  ? QStringLiteral(" (moved to %1, %2)")
                                        .arg(vivuve::MovePlaceOf(*lParam).x)
                                        .arg(vivuve::MovePlaceOf(*lParam).y)
                                  : QString();
        // outcome.windows counts the windows that received the message.
        ShowOutcome(
            QStringLiteral("%1 sent to %2%3.").arg(kind, WindowCount(outcome.windows), where));
      }
      break;
    case vivuve::WindowMessageResult::NoWindow:
      ShowOutcome(QStringLiteral("The process has no window for %1: nothing sent.").arg(kind));
      break;
    case vivuve::WindowMessageResult::ProcessGone:
      ShowOutcome(QStringLiteral("The process is no longer running: nothing sent."));
      break;
    case vivuve::WindowMessageResult::Refused:
      ShowOutcome(QStringLiteral("The process could not be asked to end: nothing sent."));
      break;
    case vivuve::WindowMessageResult::NoDisplay:
      ShowOutcome(QStringLiteral("The display could not be opened: nothing sent."));
      break;
    case vivuve::WindowMessageResult::NotAvailable:
      ShowOutcome(QStringLiteral("%1 is not available here: nothing sent.").arg(kind));
      break;
  }
}
