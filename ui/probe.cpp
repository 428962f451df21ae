#include "ui/probe.h"

#include "pkg/util/error.h"

namespace ui {

// Programs built with the probe link probe_on.cpp, whose definition takes the place of this one.
__attribute__((weak)) bool probeEnabled() { return false; }

std::string probeText(const std::vector<ProbeItem>& items) {
  std::string out;
  for (const auto& it : items)
    out += util::sprintf("probe widget=%s x=%d y=%d w=%d h=%d\n", it.name, it.rect.x, it.rect.y, it.rect.w, it.rect.h);
  return out;
}

}  // namespace ui
