// The process information window: its layout, the nine lines and the web search.
#include "Unit2.h"

#include "FitText.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "NameRules.h"

TFormProcessInfo* FormProcessInfo = nullptr;

namespace {

// Gives the text of vivuve::HexId for the value; the process, parent, priority and module numbers
// in InfoText all go through it.
QString Hex(std::uint32_t value) {
  return QString::fromStdString(vivuve::HexId(value));
}

// The event type is checked before the cast, so only key presses are read as QKeyEvent.
bool IsEscape(const QEvent* event) {
  return event->type() == QEvent::KeyPress &&
         static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape;
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without the system's close
// buttons, so the window is hidden through Close or Esc.
TFormProcessInfo::TFormProcessInfo(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Process information"));
  // The child geometries are fixed to this size: the memo ends at y 194 and the buttons at 200 +
  // 25 = 225, leaving the 8-pixel margin up to 233.
  setFixedSize(290, 233);
  setFont(vivuve::LaidOutFont());

  MemoInfo = new QPlainTextEdit(this);
  MemoInfo->setObjectName(QStringLiteral("MemoInfo"));
  MemoInfo->setGeometry(8, 8, 273, 186);
  MemoInfo->setReadOnly(true);
  // Lines are not wrapped, so a long command line from DetailsText is read with the horizontal
  // scroll bar.
  MemoInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Read-only text still takes the keyboard focus, so it can be scrolled and copied.
  MemoInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  MemoInfo->setFocusPolicy(Qt::StrongFocus);
  // Tab leaves the memo instead of typing into it, following the order set below: memo, Close,
  // search.
  MemoInfo->setTabChangesFocus(true);

  ButtonClose = new QPushButton(QStringLiteral("&Close"), this);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  ButtonClose->setGeometry(208, 200, 75, 25);
  connect(ButtonClose, &QPushButton::clicked, this, &TFormProcessInfo::ButtonCloseClick);

  Button1 = new QPushButton(QStringLiteral("&Search On Google (web)"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(8, 200, 193, 25);
  connect(Button1, &QPushButton::clicked, this, &TFormProcessInfo::Button1Click);

  setTabOrder(MemoInfo, ButtonClose);
  setTabOrder(ButtonClose, Button1);
  MemoInfo->setFocus();

  // Only the children that exist now are filtered, including the memo's viewport; a child added
  // later would not pass its Esc to eventFilter.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// Header, empty line, then seven fields: numbers from the snapshot in hex, thread count and size
// in decimal.
QString TFormProcessInfo::InfoText(const vivuve::TProcInfo& info) {
  const QStringList lines{
      QStringLiteral("Process Information here :"),
      QString(),
      QStringLiteral("Executive file Name : ") + QString::fromLocal8Bit(info.ExeName),
      QStringLiteral("Process handle ID : ") + Hex(info.ProcessID),
      QStringLiteral("Parent handle ID : - ") + Hex(info.ParentProcessID),
      QStringLiteral("Class ID : - ") + Hex(info.BasePriority),
      QStringLiteral("Module ID : - ") + Hex(info.ModuleID),
      QStringLiteral("Threads = ") + QString::number(info.ThreadCount),
      QStringLiteral("Size = ") + QString::number(info.Size) + QStringLiteral(" Bytes"),
  };
  return lines.join(QLatin1Char('\n'));
}

// A value the system did not give shows as "(not readable)"; a command line that was read but has
// no arguments shows as "(none)".
QString TFormProcessInfo::DetailsText(const vivuve::ProcessDetails& details) {
  const QString unknown = QStringLiteral("(not readable)");
  const auto text = [&](const std::optional<std::string>& value) {
    return value ? QString::fromLocal8Bit(*value) : unknown;
  };
  QString commandLine = unknown;
  if (details.arguments) {
    commandLine = details.arguments->empty()
                      ? QStringLiteral("(none)")
                      : QString::fromLocal8Bit(vivuve::CommandLineText(*details.arguments));
  }
  const QStringList lines{
      QStringLiteral("User : ") + text(details.user),
      QStringLiteral("Program file : ") + text(details.programFile),
      QStringLiteral("Command line : ") + commandLine,
  };
  return lines.join(QLatin1Char('\n'));
}

void TFormProcessInfo::Fill(const vivuve::TProcInfo& info,
                            const std::optional<vivuve::ProcessDetails>& details) {
  MemoInfo->clear();
  QString text = InfoText(info);
  // The empty line comes from the two LFs, since InfoText ends without one.
  if (details) text += QStringLiteral("\n\n") + DetailsText(*details);
  MemoInfo->setPlainText(text);
  // Kept for Button1Click, which searches the name of the last process filled in, not the memo's
  // text.
  FExeName = info.ExeName;
}

QUrl TFormProcessInfo::SearchUrl(const std::string& exeName) {
  // The name travels as one query value: every byte outside the unreserved set is
  // percent-encoded, so "&", "#", "+", "=" and blanks stay part of the name. The query
  // says ie=UTF-8, so the name goes as UTF-8 (QUrl carries no other bytes anyway).
  const QByteArray name =
      QString::fromLocal8Bit(exeName.data(), static_cast<qsizetype>(exeName.size())).toUtf8();
  // toPercentEncoding leaves only the unreserved characters as they are: for example, "a b&c"
  // becomes "a%20b%26c".
  const QByteArray address =
      QByteArrayLiteral("http://www.google.com/search?ie=UTF-8&q=") + QUrl::toPercentEncoding(name);
  // TolerantMode keeps the already-encoded query as it is rather than encoding it again.
  return QUrl::fromEncoded(address, QUrl::TolerantMode);
}

void TFormProcessInfo::Button1Click() {
  // Without an OnSearchNotOpened handler, a search that could not be opened is not reported.
  if (!QDesktopServices::openUrl(SearchUrl(FExeName)) && OnSearchNotOpened) {
    OnSearchNotOpened(QStringLiteral("No web browser could be started for the search."));
  }
}

void TFormProcessInfo::ButtonCloseClick() {
  hide();
}

void TFormProcessInfo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    // Accepting the event keeps Esc from reaching the parent.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFormProcessInfo::eventFilter(QObject* watched, QEvent* event) {
  if (IsEscape(event)) {
    hide();
    // Returning true consumes the Esc, so the focused child never handles it; every other event
    // goes on as usual.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}
