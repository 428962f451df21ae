// The title bar: 56 dp high across the full width, contrast background, the title at
// 18 sp in the contrast foreground, 16 dp after the navigation button (or the left edge).
#pragma once

#include <string>
#include <string_view>

#include "ui/clickable.h"
#include "ui/icon.h"
#include "ui/theme.h"

namespace ui {

class AppBar {
 public:
  explicit AppBar(std::string navigationName = {}) : navigation_(std::move(navigationName)) {}

  // With an icon the bar shows a navigation button; without, only the title.
  void setNavigationIcon(const Icon* icon) { icon_ = icon; }
  const Icon* navigationIcon() const { return icon_; }
  bool navigationClicked() { return navigation_.clicked(); }
  Clickable& navigation() { return navigation_; }

  Dimensions layout(const Context& gtx, const Theme& th, std::string_view title);

  static constexpr float kHeight = 56;     // dp
  static constexpr float kIconSize = 24;   // dp
  static constexpr float kTitleGap = 16;   // dp
  static constexpr float kTitleSize = 18;  // sp

 private:
  Clickable navigation_;
  const Icon* icon_ = nullptr;
};

}  // namespace ui
