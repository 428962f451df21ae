// Widget rectangles for test drivers: every named click target and editor reports
// where it was laid out. Probe builds print them on standard error whenever they change;
// the shipped program never does.
#pragma once

#include <string>
#include <vector>

#include "ui/context.h"

namespace ui {

// One line per item: "probe widget=<name> x=<int> y=<int> w=<int> h=<int>".
std::string probeText(const std::vector<ProbeItem>& items);

// Whether this program prints the probe. The libraries are the same for every program: the
// answer is chosen when the program is linked (probe_on.cpp for probe builds, false otherwise).
bool probeEnabled();

}  // namespace ui
