// The navigation (back) icon of the title bars: a left-pointing arrow with its shaft,
// 43 bytes of IconVG on the view box -24..24.
#pragma once

#include <cstdint>
#include <span>

namespace ui {

std::span<const uint8_t> backIconData();

}  // namespace ui
