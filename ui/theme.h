// The material theme: palette and base text size.
#pragma once

#include "ui/geometry.h"

namespace ui {

struct Palette {
  Color bg{255, 255, 255, 255};          // background
  Color fg{0, 0, 0, 255};                // foreground (labels, editors)
  Color contrastBg{0, 0, 0, 255};        // buttons, title bars
  Color contrastFg{255, 255, 255, 255};  // text on contrastBg
};

struct Theme {
  Palette palette;
  float textSize = 16;  // base text size in sp
};

}  // namespace ui
