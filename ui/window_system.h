// What the window system does to the window that GLFW does not report: on X11 another program
// can destroy the window (XDestroyWindow), and Xlib's default error handler would then end the
// process at the next request about it. Main thread, once the window is made.
#pragma once

struct GLFWwindow;

namespace ui::windowsystem {

// From now on an error of the window system about w (or any error once w is gone) marks w as
// gone instead of ending the process; other errors are handled as before.
void watch(GLFWwindow* w);

// Whether w is gone. With ask, the window system is asked first (a round trip): what woke the
// loop may have been the window's end, which brings no frame.
bool gone(GLFWwindow* w, bool ask);

}  // namespace ui::windowsystem
