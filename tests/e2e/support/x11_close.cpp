// Asks a top-level window to close the way a window manager does: a WM_DELETE_WINDOW
// client message. Usage: x11_close <window name>; exit status 0 when one was sent.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A substring match: the wanted text anywhere in WM_NAME matches. A window without a name never
// matches.
bool nameMatches(Display* d, Window w, const char* want) {
  XTextProperty prop;
  bool match = false;
  if (XGetWMName(d, w, &prop) && prop.value) {
    match = std::strstr(reinterpret_cast<const char*>(prop.value), want) != nullptr;
    XFree(prop.value);
  }
  return match;
}

// Depth first from w: the window itself, then its children in the order XQueryTree lists them,
// returning the first match, or 0 when there is none.
Window find(Display* d, Window w, const char* want) {
  if (nameMatches(d, w, want)) return w;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; i++) found = find(d, children[i], want);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

// Exits with 2 on wrong usage, 1 when the display or the window is missing, and 0 once the message
// is sent, whether or not the window then closes.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_close <window name>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) {
    std::fprintf(stderr, "no window named %s\n", argv[1]);
    XCloseDisplay(d);
    return 1;
  }
  // This is the WM_PROTOCOLS client message: format 32, the WM_DELETE_WINDOW atom in data.l[0],
  // and a timestamp in data.l[1].
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With NoEventMask, the event goes to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &e);
  // Flushes the request to the server before the connection closes.
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
