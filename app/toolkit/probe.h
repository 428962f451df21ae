// Widget rectangles for test drivers: every named click target and editor reports
// where it was laid out. Test builds (WENDLECROFT_TEST_PROBE) print them on standard
// error whenever they change; the shipped program never does.
#pragma once

#include <string>
#include <vector>

#include "app/toolkit/context.h"

namespace app::ui {

// One line per item: "probe widget=<name> x=<int> y=<int> w=<int> h=<int>".
std::string probeText(const std::vector<ProbeItem>& items);

inline constexpr bool kProbeEnabled =
#if WENDLECROFT_TEST_PROBE
    true;
#else
    false;
#endif

}  // namespace app::ui
