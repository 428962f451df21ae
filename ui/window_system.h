// What the window system does to the window that GLFW does not report: on X11 another program
// can destroy the window (XDestroyWindow) or end the program's connection (XKillClient, or the
// server's end), at any moment, also while GLFW is still making the window; Xlib's defaults
// would then end the process through exit. Main thread.
#pragma once

struct GLFWwindow;

namespace ui::windowsystem {

// Once GLFW is initialised and before the window is made: from now on an error of the window
// system that says that a window of this program does not exist (or any error once one is
// gone) marks the window as gone instead of ending the process; other errors are handled as
// before. The end of the connection ends the process as closing the window does (status 0).
void watch();

// Shows w and gives it the keyboard focus, as glfwShowWindow does. On X11 without GLFW's wait
// for the window to become visible: that wait ends only when no other event is queued, so for
// a window that another program destroyed before it showed it never ends.
void show(GLFWwindow* w);

// Whether the window is gone. With ask, the window system is asked about w first (a round
// trip; with no w, about what was asked before): what woke the loop may have been the window's
// end, which brings no frame.
bool gone(GLFWwindow* w, bool ask);

}  // namespace ui::windowsystem
