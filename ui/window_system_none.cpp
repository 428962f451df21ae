// The window system layer where no other program can take the window away.
#include "ui/window_system.h"

namespace ui::windowsystem {

void watch(GLFWwindow*) {}

bool gone(GLFWwindow*, bool) { return false; }

}  // namespace ui::windowsystem
