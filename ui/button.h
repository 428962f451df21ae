// A text button: contrast background, contrast foreground text at 14/16 of the base
// size, corners rounded by 4 dp, text inset 10 dp above and below and 12 dp at the sides;
// with the keyboard, the focus mark (clickable.h) 4 dp outside it.
#pragma once

#include <string>

#include "ui/clickable.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace ui {

struct Button {
  Clickable* clickable = nullptr;
  std::string text;
  float textSize = 14;  // sp
  Color background;
  Color color;
  float cornerRadius = 4;  // dp
  Inset inset{10, 12, 10, 12};
  // At least the minimum constraints, the text centred.
  Dimensions layout(const Context& gtx) const;
};

Button button(const Theme& th, Clickable& c, std::string text);

}  // namespace ui
