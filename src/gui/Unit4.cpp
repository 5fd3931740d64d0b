#include "Unit4.h"

#include "FitText.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "NameRules.h"

#ifdef __linux__
#include <signal.h>

#include "ProcessSignal.h"
#endif

#ifdef VIVUVE_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

const QStringList MessageKinds{QStringLiteral("WM_MOVE"), QStringLiteral("WM_CLOSE"),
                               QStringLiteral("WM_QUIT")};

TFormMSGsender* FormMSGsender = nullptr;

namespace vivuve {

std::optional<std::uint32_t> ParseMessageParam(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0u;
  int base = 10;
  QStringView digits(trimmed);
  if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    digits = digits.mid(2);
  }
  if (digits.isEmpty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const QChar c : digits) {
    const int digit = c.isDigit()                            ? c.digitValue()
                      : base == 16 && c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                      : base == 16 && c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                                             : -1;
    // Only ASCII digits count: digitValue() also knows other scripts' digits.
    if (digit < 0 || c.unicode() > 0x7F) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

#ifdef VIVUVE_HAVE_X11
namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

// Windows may vanish while they are walked; their errors are ignored instead of ending the
// program through Xlib's default handler. Xlib's handler is process-wide, so the previous
// one comes back once this connection's pending errors have arrived.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display), previous_(XSetErrorHandler(&Ignore)) {}
  ~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  static int Ignore(Display*, XErrorEvent*) { return 0; }
  Display* display_;
  XErrorHandler previous_;
};

DisplayPtr OpenDisplay(const QByteArray& displayName) {
  return DisplayPtr(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData()));
}

std::optional<unsigned long> WindowPid(Display* display, Window window, Atom netWmPid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &raw);
  XPtr<unsigned char> data(raw);
  if (status != Success || type != XA_CARDINAL || format != 32 || count < 1) return std::nullopt;
  // Format-32 properties arrive as longs.
  return reinterpret_cast<const unsigned long*>(data.get())[0] & 0xFFFFFFFFul;
}

// A window whose WM_CLIENT_MACHINE names another host belongs to a process over there.
bool MadeOnThisHost(Display* display, Window window) {
  XTextProperty machine{};
  if (!XGetWMClientMachine(display, window, &machine)) return true;
  XPtr<unsigned char> value(machine.value);
  if (!value) return true;
  const std::string name(reinterpret_cast<const char*>(value.get()), machine.nitems);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return true;
  return name == host;
}

// The top-level windows of a process: every window carrying its _NET_WM_PID, looked for
// from the root down. Below a window that carries one, only its own subwindows follow, so
// the search stops there.
std::vector<Window> ProcessWindows(Display* display, std::uint32_t pid) {
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  std::vector<Window> found;
  std::vector<Window> pending;
  for (int screen = 0; screen < ScreenCount(display); ++screen)
    pending.push_back(RootWindow(display, screen));
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    if (const auto owner = WindowPid(display, window, netWmPid)) {
      if (*owner == pid && MadeOnThisHost(display, window)) found.push_back(window);
      continue;
    }
    Window root = None;
    Window parent = None;
    Window* rawChildren = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &root, &parent, &rawChildren, &childCount)) continue;
    XPtr<Window> children(rawChildren);
    pending.insert(pending.end(), children.get(), children.get() + childCount);
  }
  return found;
}

bool TakesDeleteWindow(Display* display, Window window, Atom wmDeleteWindow) {
  Atom* rawProtocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &rawProtocols, &count)) return false;
  XPtr<Atom> protocols(rawProtocols);
  for (int i = 0; i < count; ++i)
    if (protocols.get()[i] == wmDeleteWindow) return true;
  return false;
}

bool IsMapped(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
}

}  // namespace

std::optional<int> CloseProcessWindowsX11(const QByteArray& displayName, std::uint32_t pid) {
  const DisplayPtr display = OpenDisplay(displayName);
  if (!display) return std::nullopt;
  const XErrorTrap trap(display.get());
  const Atom wmProtocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  const Atom wmDeleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
  int reached = 0;
  for (const Window window : ProcessWindows(display.get(), pid)) {
    if (!TakesDeleteWindow(display.get(), window, wmDeleteWindow)) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display.get(), window, False, NoEventMask, &event)) ++reached;
  }
  XSync(display.get(), False);
  return reached;
}

std::optional<int> MoveProcessWindowsX11(const QByteArray& displayName, std::uint32_t pid, int x,
                                         int y) {
  const DisplayPtr display = OpenDisplay(displayName);
  if (!display) return std::nullopt;
  const XErrorTrap trap(display.get());
  int reached = 0;
  for (const Window window : ProcessWindows(display.get(), pid)) {
    if (!IsMapped(display.get(), window)) continue;
    // A window manager that reparented the window receives this as a configure request
    // in root coordinates, as ICCCM asks of a client moving its own window.
    XMoveWindow(display.get(), window, x, y);
    ++reached;
  }
  XSync(display.get(), False);
  return reached;
}

#else

std::optional<int> CloseProcessWindowsX11(const QByteArray&, std::uint32_t) {
  return std::nullopt;
}
std::optional<int> MoveProcessWindowsX11(const QByteArray&, std::uint32_t, int, int) {
  return std::nullopt;
}

#endif

}  // namespace vivuve

namespace {

QString WindowCount(int count) {
  return count == 1 ? QStringLiteral("1 window") : QStringLiteral("%1 windows").arg(count);
}

}  // namespace

TFormMSGsender::TFormMSGsender(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(QStringLiteral("Message Sender"));
  setFixedSize(365, 187);
  setFont(LaidOutFont());

  LabelProcInfo = new QLabel(QStringLiteral("LabelProcInfo"), this);
  LabelProcInfo->setObjectName(QStringLiteral("LabelProcInfo"));
  LabelProcInfo->setGeometry(8, 8, 153, 171);
  LabelProcInfo->setWordWrap(true);
  LabelProcInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelProcInfo->setTextFormat(Qt::PlainText);

  ComboBoxWMkinds = new QComboBox(this);
  ComboBoxWMkinds->setObjectName(QStringLiteral("ComboBoxWMkinds"));
  ComboBoxWMkinds->setEditable(false);
  ComboBoxWMkinds->setGeometry(167, 8, 190, 21);
  ComboBoxWMkinds->addItems(MessageKinds);
  ComboBoxWMkinds->setCurrentIndex(0);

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
  FitLabelText(LabeledEdit1Label);
  FitLabelText(LabeledEdit2Label);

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
}

void TFormMSGsender::BtnCloseClick() {
  hide();
}

void TFormMSGsender::SetTarget(const vivuve::TProcInfo& info) {
  FTarget = info;
#ifdef __linux__
  FTargetStartTime = vivuve::RunningProcessStartTime(info.ProcessID);
#endif
  FTargetText = QString::fromLocal8Bit(info.ExeName) + QStringLiteral("\nProcess ID : ") +
                QString::fromStdString(vivuve::HexId(info.ProcessID));
  LabelProcInfo->setText(FTargetText);
}

void TFormMSGsender::ClearTarget() {
  FTarget.reset();
  FTargetStartTime.reset();
  FTargetText = QStringLiteral("No process selected.");
  LabelProcInfo->setText(FTargetText);
}

void TFormMSGsender::ShowOutcome(const QString& outcome) {
  LabelProcInfo->setText(FTargetText.isEmpty() ? outcome
                                               : FTargetText + QStringLiteral("\n\n") + outcome);
}

// The process is still the one that was selected: same PID, same start time.
bool TFormMSGsender::TargetStillRunning() const {
#ifdef __linux__
  return FTarget && FTargetStartTime &&
         vivuve::RunningProcessStartTime(FTarget->ProcessID) == FTargetStartTime;
#else
  return false;
#endif
}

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
  if (!MessageKinds.contains(kind)) {
    ShowOutcome(QStringLiteral("No message kind chosen: nothing sent."));
    return;
  }
  if (!TargetStillRunning()) {
    ShowOutcome(QStringLiteral("The process is no longer running: nothing sent."));
    return;
  }
  const std::uint32_t pid = FTarget->ProcessID;

  if (kind == QLatin1String("WM_QUIT")) {
#ifdef __linux__
    // Checked once more while the process is held, so a reused PID is never signalled.
    const bool sent = vivuve::SignalSameProcess(pid, *FTargetStartTime, SIGTERM);
    ShowOutcome(sent ? QStringLiteral("WM_QUIT: asked the process to end (SIGTERM).")
                     : QStringLiteral("The process could not be asked to end: nothing sent."));
#else
    ShowOutcome(QStringLiteral("WM_QUIT is not available here: nothing sent."));
#endif
    return;
  }

  if (FX11DisplayName.isEmpty() && QGuiApplication::platformName() != QLatin1String("xcb")) {
    ShowOutcome(QStringLiteral("%1 needs an X11 session: nothing sent.").arg(kind));
    return;
  }
  std::optional<int> reached;
  QString where;
  if (kind == QLatin1String("WM_CLOSE")) {
    reached = vivuve::CloseProcessWindowsX11(FX11DisplayName, pid);
  } else {
    // The position travels in L.Param as in WM_MOVE: x in the low word, y in the high word,
    // both signed.
    const int x = static_cast<std::int16_t>(*lParam & 0xFFFFu);
    const int y = static_cast<std::int16_t>(*lParam >> 16);
    reached = vivuve::MoveProcessWindowsX11(FX11DisplayName, pid, x, y);
    where = QStringLiteral(" (moved to %1, %2)").arg(x).arg(y);
  }
  if (!reached) {
    ShowOutcome(QStringLiteral("The X display could not be opened: nothing sent."));
  } else if (*reached == 0) {
    ShowOutcome(QStringLiteral("The process has no window for %1: nothing sent.").arg(kind));
  } else {
    ShowOutcome(QStringLiteral("%1 sent to %2%3.").arg(kind, WindowCount(*reached), where));
  }
}
