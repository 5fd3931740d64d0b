// A minimal X11 client for the message sender's tests: one mapped top-level window with
// _NET_WM_PID and WM_PROTOCOLS = WM_DELETE_WINDOW. Prints the window's id once it is
// mapped, exits 0 on WM_DELETE_WINDOW and 143 on SIGTERM.
//   x11_test_window DISPLAY
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

void OnTerm(int) {
  _exit(143);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DISPLAY\n", argv[0]);
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);

  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(argv[1]));
  if (!display) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 3;
  }
  Display* d = display.get();
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 200, 100, 0,
                                            BlackPixel(d, 0), WhitePixel(d, 0));
  XSelectInput(d, window, StructureNotifyMask);

  char name[] = "x11_test_window";
  char* argvCopy[] = {name, nullptr};
  XTextProperty title{};
  char* titles[] = {name};
  XStringListToTextProperty(titles, 1, &title);
  // Sets WM_CLIENT_MACHINE to this host, as _NET_WM_PID requires.
  XSetWMProperties(d, window, &title, &title, argvCopy, 1, nullptr, nullptr, nullptr);
  XFree(title.value);

  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, window, &deleteWindow, 1);
  XMapWindow(d, window);

  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MapNotify) {
      std::printf("%lu\n", window);
      std::fflush(stdout);
    } else if (event.type == ClientMessage &&
               static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
      XDestroyWindow(d, window);
      return 0;
    }
  }
}
