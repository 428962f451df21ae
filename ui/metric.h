// Device-independent units: dp for lengths, sp for text, both scaled by the window's
// content scale.
#pragma once

#include <cmath>

namespace ui {

struct Metric {
  float pxPerDp = 1;
  float pxPerSp = 1;
  int dp(float v) const { return int(std::lround(v * pxPerDp)); }
  int sp(float v) const { return int(std::lround(v * pxPerSp)); }
};

}  // namespace ui
