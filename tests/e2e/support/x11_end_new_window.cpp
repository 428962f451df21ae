// Ends the next top-level window that another client makes, a given time after the X server
// reported it made, while its maker may still be setting it up. Usage:
//   x11_end_new_window destroy|kill <milliseconds>
// destroy: XDestroyWindow, as xdotool windowclose does; kill: XKillClient, which closes the
// maker's connection, as xkill and xdotool windowkill do. Windows of one pixel (a toolkit's
// hidden helper window) are passed over. Prints "watching" once it watches, then
// "ended <window id>"; exit status 0 when it ended one.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A window that is gone by the time it is ended is no failure of this program.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const bool kill = argc == 3 && std::strcmp(argv[1], "kill") == 0;
  if (argc != 3 || (!kill && std::strcmp(argv[1], "destroy") != 0)) {
    std::fprintf(stderr, "usage: x11_end_new_window destroy|kill <milliseconds>\n");
    return 2;
  }
  const int delayMs = std::atoi(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);
  std::printf("watching\n");
  std::fflush(stdout);
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != CreateNotify || e.xcreatewindow.parent != DefaultRootWindow(d)) continue;
    if (e.xcreatewindow.width <= 1 && e.xcreatewindow.height <= 1) continue;
    const Window w = e.xcreatewindow.window;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (kill)
      XKillClient(d, w);
    else
      XDestroyWindow(d, w);
    XSync(d, False);
    std::printf("ended 0x%lx\n", static_cast<unsigned long>(w));
    XCloseDisplay(d);
    return 0;
  }
}
