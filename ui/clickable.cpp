#include "ui/clickable.h"

#include <imgui.h>

#include <algorithm>

#include "ui/host.h"
#include "ui/layout.h"

namespace ui {

bool Clickable::clicked() {
  std::lock_guard lock(mu_);
  if (clicks_ == 0) return false;
  clicks_--;
  return true;
}

void Clickable::click() {
  std::lock_guard lock(mu_);
  clicks_++;
}

int Clickable::pending() const {
  std::lock_guard lock(mu_);
  return clicks_;
}

Rect Clickable::lastRect() const {
  std::lock_guard lock(mu_);
  return last_;
}

Dimensions Clickable::layout(const Context& gtx, const Widget& content, FocusMark mark) {
  Dimensions d = content(gtx);
  if (gtx.measuring) return d;
  Rect r{gtx.origin.x, gtx.origin.y, d.size.w, d.size.h};
  {
    std::lock_guard lock(mu_);
    last_ = r;
  }
  if (!name_.empty() && gtx.ops) gtx.ops->addProbe({name_, r});
  if (r.w <= 0 || r.h <= 0) return d;
  ImGui::SetCursorScreenPos(ImVec2(float(r.x), float(r.y)));
  ImGui::PushID(this);
  bool pressed = ImGui::InvisibleButton("##click", ImVec2(float(r.w), float(r.h)));
  ImGui::PopID();
  Focus::Hold hold = gtx.host ? gtx.host->focus().paintButton(this) : Focus::Hold::No;
  if (hold != Focus::Hold::No) {
    float out = float(gtx.dp(mark.outset)), width = float(std::max(gtx.dp(kFocusMarkWidth), 1));
    // The ring's line is centred on its path, which ImGui draws half a pixel inside the
    // rectangle given: the path runs half a line inside the ring's outer edge.
    float e = out - width / 2 + 0.5f;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(float(r.x) - e, float(r.y) - e),
                                        ImVec2(float(r.x + r.w) + e, float(r.y + r.h) + e), toImColor(kFocusMarkColor),
                                        float(gtx.dp(mark.radius)), 0, width);
  }
  if (pressed || hold == Focus::Hold::Pressed) {
    click();
    // The page asks for clicks before it lays out, so the next frame must come.
    gtx.requestFrame();
  }
  return d;
}

}  // namespace ui
