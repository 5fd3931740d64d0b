// The warning popup: its layout and the fade that closes it.
#include "Unit3.h"

#include "FitText.h"

#include <QAbstractEventDispatcher>
#include <QLabel>
#include <QPalette>
#include <QTimer>

TFormSmallWarnning* FormSmallWarnning = nullptr;

TFormSmallWarnning::TFormSmallWarnning(QWidget* parent)
    // A tool tip window: no taskbar entry, no focus, and on X11 no window manager that
    // could move it away from the cursor or back inside the screen.
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(229, 70);

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::yellow);
  setPalette(palette);
  setAutoFillBackground(true);

  const QFont font = vivuve::LaidOutFont();
  setFont(font);

  Label1 = new QLabel(QStringLiteral("WARNNING :"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 8, 213, 13);
  QFont bold = font;
  bold.setBold(true);
  Label1->setFont(bold);
  Label1->setStyleSheet(QStringLiteral("color: #FF0000;"));

  LabelInfo = new QLabel(this);
  LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
  LabelInfo->setGeometry(8, 32, 217, 25);
  LabelInfo->setWordWrap(true);
  LabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelInfo->setTextFormat(Qt::PlainText);
  LabelInfo->setStyleSheet(QStringLiteral("color: #800000;"));

  TimerFadeOut = new QTimer(this);
  TimerFadeOut->setObjectName(QStringLiteral("TimerFadeOut"));
  TimerFadeOut->setInterval(100);
  connect(TimerFadeOut, &QTimer::timeout, this, &TFormSmallWarnning::TimerFadeOutTimer);
}

void TFormSmallWarnning::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // No window manager has to activate a window that takes no focus, so showing it is the
  // activation.
  FormActivate();
}

void TFormSmallWarnning::FormActivate() {
  FAlphaBlend = true;
  SetAlphaBlendValue(255);
  TimerFadeOut->start();
}

std::uint8_t TFormSmallWarnning::NextFadeValue(std::uint8_t value) {
  value = static_cast<std::uint8_t>(value - 5);
  if (value < 200) value = static_cast<std::uint8_t>(value - 35);
  return value;
}

void TFormSmallWarnning::TimerFadeOutTimer() {
  SetAlphaBlendValue(static_cast<std::uint8_t>(FAlphaBlendValue - 5));
  if (FAlphaBlendValue < 200) SetAlphaBlendValue(static_cast<std::uint8_t>(FAlphaBlendValue - 35));
  if (FAlphaBlendValue < 20) {
    TimerFadeOut->stop();
    hide();
  }
}

void TFormSmallWarnning::SetAlphaBlendValue(std::uint8_t value) {
  FAlphaBlendValue = value;
  if (!FAlphaBlend) return;
  setWindowOpacity(value / 255.0);
  // The window system may hold the change in its output buffer until something else
  // wakes the event loop (on X11 with the GLib loop: the next input event, at worst the
  // window's closing). Waking the loop sends it on when this handler returns, so each
  // step reaches the screen when it happens.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->wakeUp();
  }
}
