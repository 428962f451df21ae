/*
 * Makes icons from IconVG bytes, each with an id of its own, and lays one out as a square, drawn
 * as a cached texture at the layout origin.
 */
#include "ui/icon.h"

#include <imgui.h>

#include <atomic>

#include "ui/host.h"

namespace ui {

util::Result<Icon> Icon::fromIconVG(std::span<const uint8_t> data) {
  auto img = iconvg::decode(data);
  if (!img) return util::fail(img.error());
  // The atomic counter hands out distinct ids across threads, starting at 1, which leaves 0 to the
  // empty icon.
  static std::atomic<uint64_t> next{1};
  Icon icon;
  icon.image_ = std::make_shared<const iconvg::Image>(std::move(*img));
  icon.id_ = next++;
  return icon;
}

Dimensions Icon::layout(const Context& gtx, Color color, float sizeDp) const {
  int px = gtx.dp(sizeDp);
  Size s = gtx.constraints.constrain({px, px});
  // While measuring, or when there is nothing to draw into, only the size is reported.
  if (gtx.measuring || empty() || !gtx.host || s.w <= 0 || s.h <= 0) return {s};
  void* tex = gtx.host->iconTexture(*this, s.w, s.h, color);
  if (tex) {
    ImVec2 a(float(gtx.origin.x), float(gtx.origin.y));
    ImGui::GetWindowDrawList()->AddImage(tex, a, ImVec2(a.x + s.w, a.y + s.h));
  }
  return {s};
}

}  // namespace ui
