#include "ui/clickable.h"

#include <imgui.h>

namespace app::ui {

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

Dimensions Clickable::layout(const Context& gtx, const Widget& content) {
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
  if (pressed) {
    click();
    // The page asks for clicks before it lays out, so the next frame must come.
    gtx.requestFrame();
  }
  return d;
}

}  // namespace app::ui
