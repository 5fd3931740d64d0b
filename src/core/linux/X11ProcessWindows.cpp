// Window messages through Xlib: the top-level windows of a process, found by their
// _NET_WM_PID, closed with WM_DELETE_WINDOW or moved.
#include "X11ProcessWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "UniqueResource.h"

namespace vivuve {

namespace {

struct DisplayTraits : PointerTraits<Display> {
  static void Close(Display* display) { XCloseDisplay(display); }
};
using DisplayPtr = UniqueResource<DisplayTraits>;

// Memory Xlib handed out.
template <typename T>
struct XMemoryTraits : PointerTraits<T> {
  static void Close(T* data) { XFree(data); }
};
template <typename T>
using XPtr = UniqueResource<XMemoryTraits<T>>;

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

DisplayPtr OpenDisplay(const std::string& displayName) {
  return DisplayPtr(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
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

std::optional<int> CloseProcessWindowsX11(const std::string& displayName, std::uint32_t pid,
                                          const std::function<bool()>& stillSame) {
  const DisplayPtr display = OpenDisplay(displayName);
  if (!display) return std::nullopt;
  const XErrorTrap trap(display.get());
  const Atom wmProtocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  const Atom wmDeleteWindow = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
  const std::vector<Window> windows = ProcessWindows(display.get(), pid);
  if (!stillSame()) return -1;
  int reached = 0;
  for (const Window window : windows) {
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

std::optional<int> MoveProcessWindowsX11(const std::string& displayName, std::uint32_t pid, int x,
                                         int y, const std::function<bool()>& stillSame) {
  const DisplayPtr display = OpenDisplay(displayName);
  if (!display) return std::nullopt;
  const XErrorTrap trap(display.get());
  const std::vector<Window> windows = ProcessWindows(display.get(), pid);
  if (!stillSame()) return -1;
  int reached = 0;
  for (const Window window : windows) {
    if (!IsMapped(display.get(), window)) continue;
    // A window manager that reparented the window receives this as a configure request
    // in root coordinates, as ICCCM asks of a client moving its own window.
    XMoveWindow(display.get(), window, x, y);
    ++reached;
  }
  XSync(display.get(), False);
  return reached;
}

}  // namespace vivuve
