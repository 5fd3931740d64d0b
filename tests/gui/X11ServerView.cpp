// Xlib queries of the test display, kept apart from Qt headers (Xlib's macros clash
// with Qt's names).
#include "X11ServerView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

// Lets the unique_ptr close the connection; it is not called for a null display.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// Memory handed out by Xlib.
template <typename T>
using XPtr = std::unique_ptr<T, int (*)(void*)>;

// The first 32-bit item of a CARDINAL property (Xlib hands format 32 out as longs).
std::optional<unsigned long> Cardinal(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for one 32-bit unit without deleting the property; when it is missing, type comes back
  // None, and when it has another type, count comes back 0, so both end in nullopt below.
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  // Taken over before the checks, so XFree runs on every return that follows.
  const XPtr<unsigned char> owned(data, XFree);
  if (type != XA_CARDINAL || format != 32 || count != 1 || data == nullptr) return std::nullopt;
  // Format 32 items sit in client memory as longs, so eight bytes are read on a 64-bit build.
  return *reinterpret_cast<const unsigned long*>(data);
}

// The window's title as UTF-8 (_NET_WM_NAME); empty when it has none.
std::string Title(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units: at most 1024 bytes of title are read.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 256,
                         False, XInternAtom(display, "UTF8_STRING", False), &type, &format, &count,
                         &after, &data) != Success) {
    return {};
  }
  const XPtr<unsigned char> owned(data, XFree);
  if (format != 8 || data == nullptr) return {};
  // Uses count rather than a terminator, so the string is exactly the property's bytes.
  return std::string(reinterpret_cast<const char*>(data), count);
}

}  // namespace

struct X11ServerView::Connection {
  // XOpenDisplay(nullptr) uses $DISPLAY and gives null on failure, which ok() reports.
  std::unique_ptr<Display, DisplayCloser> display{XOpenDisplay(nullptr)};
};

X11ServerView::X11ServerView() : connection_(std::make_unique<Connection>()) {}
X11ServerView::~X11ServerView() = default;

bool X11ServerView::ok() const {
  return connection_->display != nullptr;
}

// Sends no request through its own code unless ok() holds; the display pointer is passed on as it
// is.
int X11ServerView::OpacityLevel(std::uint32_t window) const {
  Display* display = connection_->display.get();
  const auto value =
      Cardinal(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False));
  // A missing or unreadable property counts as opaque. The mask keeps the low 32 bits of a 64-bit
  // long; 0x80808080 divided by 0x01010101 gives 128.
  if (!value) return 255;
  // 0xFFFFFFFF is full opacity; 0xFFFFFFFF / 255 = 0x01010101 a level.
  return static_cast<int>(std::lround(static_cast<double>(*value & 0xFFFFFFFFUL) / 16843009.0));
}

// Only direct children of the root window are checked, with no error handler in place.
bool X11ServerView::HasMappedTopLevel(long pid, const std::string& titlePrefix) const {
  Display* display = connection_->display.get();
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree returns 0 when it fails.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return false;
  }
  const XPtr<Window> owned(children, XFree);
  for (unsigned int i = 0; i < count; ++i) {
    const auto owner = Cardinal(display, children[i], pidAtom);
    if (!owner || static_cast<long>(*owner) != pid) continue;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      continue;
    }
    // rfind at position 0 is a prefix test; an empty prefix matches any title, even an empty one.
    if (Title(display, children[i]).rfind(titlePrefix, 0) == 0) return true;
  }
  return false;
}

bool X11ServerView::HasAnyWindow(long pid) const {
  Display* display = connection_->display.get();
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  // Windows may go away while the tree is read: such errors only end that branch.
  XSync(display, False);
  // The first XSync sends earlier errors to the old handler; this captureless lambda, which
  // converts to a handler pointer, then ignores the errors of this walk.
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  bool found = false;
  // A stack: taking from the back makes the walk depth-first over the whole tree.
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!found && !pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    const auto owner = Cardinal(display, window, pidAtom);
    if (owner && static_cast<long>(*owner) == pid) {
      found = true;
      break;
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // A window gone before its query is skipped along with its children.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
    const XPtr<Window> owned(children, XFree);
    pending.insert(pending.end(), children, children + count);
  }
  // Errors of this walk reach the quiet handler before the old one is put back.
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}
