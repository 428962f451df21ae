// Linked into probe builds of the application only: they print the probe.
#include "ui/probe.h"

namespace ui {

bool probeEnabled() { return true; }

}  // namespace ui
