// Text labels: wrapped to the room they get, optionally centred, optionally limited
// to a number of lines with "..." at the cut.
#pragma once

#include <string>

#include "ui/context.h"
#include "ui/theme.h"

namespace ui {

enum class TextAlign { Start, Middle, End };

struct Label {
  std::string text;
  float textSize = 16;  // sp
  Color color;
  TextAlign alignment = TextAlign::Start;
  int maxLines = 0;  // 0: no limit
  std::string truncator = "...";
  Dimensions layout(const Context& gtx) const;
};

// A label at textSize sp in the theme's foreground colour.
Label label(const Theme& th, float textSize, std::string text);

}  // namespace ui
