// The window system layer on X11: errors that say that a window of this program is gone, and
// the end of the connection, are the end of the window.
#include <array>
#include <atomic>

// Before Xlib, which defines Bool and Status as macros.
#include "ui/window.h"
#include "ui/window_system.h"

#include <X11/Xlib.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

// Xlib's interface for extensions (the error conversion, the connection's identifier range),
// after every C++ header: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace ui::windowsystem {
namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// Set once before the first window is made, while no other thread uses the connection; read
// on whichever thread reads it (frame requests post events from other threads), with the
// display locked.
XID resourceBase = 0, resourceMask = 0;
int glxFirstError = -1;
std::array<WireToError, 256> before{};
std::atomic<bool> windowGone{false};

// Errors that say that a window or drawable of this program's own (an identifier from its
// connection's range) does not exist: another program destroyed it.
bool namesAGoneWindow(const XErrorEvent& e) {
  if (e.resourceid == 0 || (e.resourceid & ~resourceMask) != resourceBase) return false;
  if (e.error_code == BadWindow || e.error_code == BadDrawable) return true;
  int glx = glxFirstError;
  // GLXBadDrawable, GLXBadCurrentWindow, GLXBadCurrentDrawable, GLXBadWindow
  return glx >= 0 &&
         (e.error_code == glx + 2 || e.error_code == glx + 5 || e.error_code == glx + 11 || e.error_code == glx + 12);
}

// Xlib converts every error through this before it calls an error handler; False drops the
// error. Sitting below the handlers, it holds while GLFW swaps the handler around the requests
// it checks itself (making the window and its context) and sets Xlib's default again after
// them, which would end the process. Once the window is gone, every error is dropped: what
// follows its end is no failure of the program. The display is locked here: no Xlib calls.
Bool fromWire(Display* d, XErrorEvent* e, xError* wire) {
  if (windowGone || namesAGoneWindow(*e)) {
    windowGone = true;
    return False;
  }
  WireToError next = before[e->error_code];
  return next ? next(d, e, wire) : True;
}

// The connection to the X server ended (the server ended, or another program killed this
// program's connection, as xkill does): the window is gone with it, and so the process ends
// as a close ends it. Xlib cannot go on with the display, and its default would leave
// through exit, whose static destructors meet the threads that still run.
int onConnectionLost(Display*) { exitProcess(0); }

}  // namespace

void watch() {
  Display* d = glfwGetX11Display();
  if (!d) return;
  XSetIOErrorHandler(onConnectionLost);
  resourceBase = d->resource_base;
  resourceMask = d->resource_mask;
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(d, "GLX", &opcode, &event, &error)) glxFirstError = error;
  for (int code = 1; code < int(before.size()); code++) before[code] = XESetWireToError(d, code, fromWire);
}

void show(GLFWwindow* w) {
  Display* d = glfwGetX11Display();
  if (!d) return;
  XMapWindow(d, glfwGetX11Window(w));
  glfwFocusWindow(w);
}

bool gone(GLFWwindow* w, bool ask) {
  Display* d = glfwGetX11Display();
  if (!d || windowGone) return windowGone;
  if (ask && w) {
    XWindowAttributes attributes;
    XGetWindowAttributes(d, glfwGetX11Window(w), &attributes);  // a BadWindow marks it gone
  } else if (ask) {
    XSync(d, False);  // the errors of what was asked about a window that is no more
  }
  return windowGone;
}

}  // namespace ui::windowsystem
