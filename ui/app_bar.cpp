#include "ui/app_bar.h"

#include "ui/label.h"
#include "ui/layout.h"

namespace ui {

Dimensions AppBar::layout(const Context& gtx, const Theme& th, std::string_view title) {
  int h = gtx.dp(kHeight);
  Size size = gtx.constraints.constrain({gtx.constraints.max.w, h});
  if (gtx.measuring) return {size};
  fillRect(gtx, {gtx.origin.x, gtx.origin.y, size.w, size.h}, th.palette.contrastBg);

  int x = 0;
  if (icon_ && !icon_->empty()) {
    // A square button the height of the bar, the icon in its middle.
    Widget iconArea = [&](const Context& g) {
      int side = g.dp(kHeight), iconPx = g.dp(kIconSize);
      if (!g.measuring)
        icon_->layout(
            g.offset({(side - iconPx) / 2, (side - iconPx) / 2}).withConstraints(Constraints::exact({iconPx, iconPx})),
            th.palette.contrastFg, kIconSize);
      return Dimensions{{side, side}};
    };
    // The focus mark inside the square, around the icon (the square fills the bar's height).
    x = navigation_.layout(gtx.withConstraints(Constraints::loose(size)), iconArea, FocusMark{-8, 4}).size.w;
  }
  x += gtx.dp(kTitleGap);
  Label l{std::string(title), kTitleSize, th.palette.contrastFg, TextAlign::Start, 1};
  Constraints cs = Constraints::loose({std::max(size.w - x - gtx.dp(kTitleGap), 0), size.h});
  Dimensions t = l.layout(gtx.measure().withConstraints(cs));
  l.layout(gtx.offset({x, (size.h - t.size.h) / 2}).withConstraints(cs));
  return {size};
}

}  // namespace ui
