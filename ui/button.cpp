/*
 * Builds a themed text button and lays it out: an inset label centred on a rounded background no
 * smaller than the minimum constraints, made clickable when a Clickable is set.
 */
#include "ui/button.h"

namespace ui {

Button button(const Theme& th, Clickable& c, std::string text) {
  // A 16 sp base size gives 14 sp text.
  return Button{&c, std::move(text), th.textSize * 14.0f / 16.0f, th.palette.contrastBg, th.palette.contrastFg};
}

Dimensions Button::layout(const Context& gtx) const {
  Widget content = [&](const Context& g) {
    Label l{text, textSize, color, TextAlign::Middle};
    Size min = g.constraints.min;
    // The text's own size, then centred within the button.
    Dimensions inner = inset.layout(g.measure().withConstraints({{0, 0}, g.constraints.max}),
                                    [&](const Context& c) { return l.layout(c); });
    Size size = g.constraints.constrain({std::max(inner.size.w, min.w), std::max(inner.size.h, min.h)});
    if (g.measuring) return Dimensions{size};
    fillRect(g, {g.origin.x, g.origin.y, size.w, size.h}, background, float(g.dp(cornerRadius)));
    // A 100 px minimum width around 60 px of inset text puts the text 20 px in from the left.
    Point at{(size.w - inner.size.w) / 2, (size.h - inner.size.h) / 2};
    inset.layout(g.offset(at).withConstraints({{0, 0}, inner.size}), [&](const Context& c) { return l.layout(c); });
    return Dimensions{size};
  };
  if (!clickable) return content(gtx);
  // The focus mark follows the button's corners, 4 dp outside it.
  return clickable->layout(gtx, content, FocusMark{4, cornerRadius + 4});
}

}  // namespace ui
