// The window system layer on X11: an error handler that notes the end of the window.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <atomic>

#include "ui/window_system.h"
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

namespace ui::windowsystem {
namespace {

// Errors come to the handler on whichever thread reads the connection (frame requests post
// events from other threads).
std::atomic<XID> window{0}, glxWindow{0};
std::atomic<int> glxFirstError{-1};
std::atomic<bool> windowGone{false};
std::atomic<XErrorHandler> before{nullptr};

// The errors that say that a window or drawable no longer exists.
bool namesAGoneWindow(const XErrorEvent& e) {
  XID id = e.resourceid;
  if (id == 0 || (id != window && id != glxWindow)) return false;
  if (e.error_code == BadWindow || e.error_code == BadDrawable) return true;
  int glx = glxFirstError;
  // GLXBadDrawable, GLXBadCurrentWindow, GLXBadCurrentDrawable, GLXBadWindow
  return glx >= 0 &&
         (e.error_code == glx + 2 || e.error_code == glx + 5 || e.error_code == glx + 11 || e.error_code == glx + 12);
}

int onError(Display* d, XErrorEvent* e) {
  if (windowGone || namesAGoneWindow(*e)) {
    windowGone = true;
    return 0;
  }
  XErrorHandler h = before;
  return h ? h(d, e) : 0;
}

// GLFW sets the default handler again after the requests it checks itself (making windows
// and contexts), so the handler is put back before every question.
void install() {
  XErrorHandler old = XSetErrorHandler(onError);
  if (old != onError) before = old;
}

}  // namespace

void watch(GLFWwindow* w) {
  Display* d = glfwGetX11Display();
  if (!d) return;
  window = glfwGetX11Window(w);
  glxWindow = glfwGetGLXWindow(w);
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(d, "GLX", &opcode, &event, &error)) glxFirstError = error;
  install();
}

bool gone(GLFWwindow* w, bool ask) {
  Display* d = glfwGetX11Display();
  if (!d || windowGone) return windowGone;
  if (ask) {
    install();
    XWindowAttributes attributes;
    XGetWindowAttributes(d, glfwGetX11Window(w), &attributes);  // a BadWindow marks it gone
  }
  return windowGone;
}

}  // namespace ui::windowsystem
