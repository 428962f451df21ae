// The window system layer where no other program can take the window away.
#include "ui/window_system.h"

#include <GLFW/glfw3.h>

namespace ui::windowsystem {

void watch() {}

void show(GLFWwindow* w) { glfwShowWindow(w); }

bool gone(GLFWwindow*, bool) { return false; }

}  // namespace ui::windowsystem
