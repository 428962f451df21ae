/*
 * Implements the layout widgets by calling child widgets as functions of a Context: a measuring
 * call (gtx.measure()) yields sizes without painting, and a second call at an offset paints. Flex
 * and List measure every child first and then paint them at computed positions, Inset and Spacer
 * turn dp values into pixels through the context, and fill and fillRect draw through ImGui's
 * window draw list and do nothing while measuring.
 */
#include "ui/layout.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ui/host.h"

namespace ui {
namespace {

// Main is the width for Horizontal and the height for Vertical, cross the other one, so Flex runs
// one algorithm for rows and columns.
int mainOf(Axis a, Size s) { return a == Axis::Horizontal ? s.w : s.h; }
int crossOf(Axis a, Size s) { return a == Axis::Horizontal ? s.h : s.w; }
Size sizeOf(Axis a, int main, int cross) { return a == Axis::Horizontal ? Size{main, cross} : Size{cross, main}; }
Point pointOf(Axis a, int main, int cross) { return a == Axis::Horizontal ? Point{main, cross} : Point{cross, main}; }
Constraints axisConstraints(Axis a, int mainMin, int mainMax, int crossMin, int crossMax) {
  return {sizeOf(a, mainMin, crossMin), sizeOf(a, mainMax, crossMax)};
}

}  // namespace

// Packs the four 8-bit channels with ImGui's IM_COL32 macro.
unsigned toImColor(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }

FlexChild rigid(Widget w) { return {false, 0, std::move(w)}; }
FlexChild flexed(float weight, Widget w) { return {true, weight, std::move(w)}; }

Dimensions Flex::layout(const Context& gtx, const std::vector<FlexChild>& children) const {
  const Constraints& cs = gtx.constraints;
  int mainMin = mainOf(axis, cs.min), mainMax = mainOf(axis, cs.max);
  int crossMin = crossOf(axis, cs.min), crossMax = crossOf(axis, cs.max);
  int size = 0, remaining = mainMax;
  float totalWeight = 0;
  std::vector<Constraints> used(children.size());
  std::vector<Size> sizes(children.size());

  for (size_t i = 0; i < children.size(); i++) {
    if (children[i].flexed) {
      totalWeight += children[i].weight;
      continue;
    }
    // A rigid child may take anything from zero up to the main-axis room the earlier rigid
    // children left, within the parent's cross limits.
    used[i] = axisConstraints(axis, 0, std::max(remaining, 0), crossMin, crossMax);
    sizes[i] = children[i].widget(gtx.measure().withConstraints(used[i])).size;
    int m = mainOf(axis, sizes[i]);
    size += m;
    remaining -= m;
  }
  // With no limit on the main axis there is no room to share.
  int flexRoom = mainMax >= kUnbounded / 2 ? 0 : std::max(remaining, 0);
  int fraction = 0;
  float fractionF = 0;
  for (size_t i = 0; i < children.size(); i++) {
    if (!children[i].flexed) continue;
    int flexSize = 0;
    if (totalWeight > 0) {
      // Rounding leftovers go to the later children so the shares add up.
      fractionF += flexRoom * children[i].weight / totalWeight;
      // Worked example: 10 px of room and three weights of 1 give running totals 3.33, 6.67 and
      // 10, rounded to 3, 7 and 10, so the shares are 3, 4 and 3.
      int upTo = int(std::lround(fractionF));
      flexSize = upTo - fraction;
      fraction = upTo;
    }
    // Clamped to the room still left after the earlier children, so a share never pushes the total
    // past the main-axis maximum.
    flexSize = std::clamp(flexSize, 0, std::max(remaining, 0));
    used[i] = axisConstraints(axis, flexSize, flexSize, crossMin, crossMax);
    sizes[i] = children[i].widget(gtx.measure().withConstraints(used[i])).size;
    int m = mainOf(axis, sizes[i]);
    size += m;
    remaining -= m;
  }

  // The cross size is the largest child's, at least crossMin and at most crossMax (or crossMin
  // when that is larger).
  int maxCross = crossMin;
  for (const auto& s : sizes) maxCross = std::max(maxCross, crossOf(axis, s));
  maxCross = std::min(maxCross, std::max(crossMax, crossMin));

  // Only room below the main-axis minimum counts as leftover space; children that already reach
  // the minimum get no spacing.
  int space = std::max(mainMin - size, 0);
  int n = int(children.size());
  int mainSize = size + space;
  int pos = 0, gap = 0;
  switch (spacing) {
    case Spacing::End:
      break;
    case Spacing::Start:
      pos = space;
      break;
    case Spacing::Sides:
      pos = space / 2;
      break;
    case Spacing::Around:
      if (n > 0) {
        // Example: 30 px over three children gives each a 10 px gap, with 5 px before the first
        // child.
        gap = space / n;
        pos = gap / 2;
      }
      break;
    case Spacing::Between:
      if (n > 1) gap = space / (n - 1);
      break;
    case Spacing::Evenly:
      // There are n + 1 gaps: 30 px around two children gives 10 px before, between and after
      // them.
      gap = space / (n + 1);
      pos = gap;
      break;
  }
  if (!gtx.measuring) {
    for (size_t i = 0; i < children.size(); i++) {
      int c = crossOf(axis, sizes[i]);
      int crossPos = 0;
      if (alignment == Alignment::End)
        crossPos = maxCross - c;
      else if (alignment == Alignment::Middle)
        crossPos = (maxCross - c) / 2;
      // Each child is called again at its position with the same constraints it was measured with,
      // this time painting.
      Context child = gtx.offset(pointOf(axis, pos, crossPos)).withConstraints(used[i]);
      children[i].widget(child);
      pos += mainOf(axis, sizes[i]) + gap;
    }
  }
  // mainSize includes the leftover space, so the flex fills its main-axis minimum.
  return {gtx.constraints.constrain(sizeOf(axis, mainSize, maxCross))};
}

Dimensions Inset::layout(const Context& gtx, const Widget& w) const {
  int t = gtx.dp(top), r = gtx.dp(right), b = gtx.dp(bottom), l = gtx.dp(left);
  Constraints cs = gtx.constraints;
  auto shrink = [](int v, int by) { return std::max(v - by, 0); };
  // Both minimum and maximum shrink by the insets, never below zero.
  Constraints inner{{shrink(cs.min.w, l + r), shrink(cs.min.h, t + b)},
                    {shrink(cs.max.w, l + r), shrink(cs.max.h, t + b)}};
  // The child is drawn shifted by the left and top insets, and the insets are added back to its
  // size.
  Dimensions d = w(gtx.withConstraints(inner).offset({l, t}));
  return {cs.constrain({d.size.w + l + r, d.size.h + t + b})};
}

Dimensions Spacer::layout(const Context& gtx) const { return {{gtx.dp(width), gtx.dp(height)}}; }

Dimensions List::layout(const Context& gtx, int count, const Row& row) {
  const Constraints& cs = gtx.constraints;
  // Rows keep the list's width limits but have no height limit, so each row reports its full
  // height.
  Constraints rowCs{{cs.min.w, 0}, {cs.max.w, kUnbounded}};
  std::vector<Size> sizes(std::max(count, 0));
  int total = 0, widest = cs.min.w;
  for (int i = 0; i < count; i++) {
    sizes[i] = row(gtx.measure().withConstraints(rowCs), i).size;
    total += sizes[i].h;
    widest = std::max(widest, sizes[i].w);
  }
  Size size = cs.constrain({widest, total});
  // The row that the keyboard goes to comes into view whole (as much of it as fits).
  if (int want = gtx.host && !gtx.measuring ? gtx.host->focus().rowWanted(this) : -1; want >= 0 && want < count) {
    int top = 0;
    for (int i = 0; i < want; i++) top += sizes[i].h;
    // Example: a view 100 px high at offset 0 and a wanted row at 150 that is 40 px high give
    // offset 90, showing 90 to 190. When a row is taller than the view, the next test puts its top
    // at the top.
    if (top + sizes[want].h > offset_ + size.h) offset_ = top + sizes[want].h - size.h;
    if (top < offset_) offset_ = top;
  }
  // Keeps the offset between zero and the start of the last full view, so a list no taller than
  // its box never scrolls.
  offset_ = std::clamp(offset_, 0, std::max(total - size.h, 0));
  if (gtx.measuring) return {size};

  ImVec2 a(float(gtx.origin.x), float(gtx.origin.y));
  ImVec2 b(a.x + size.w, a.y + size.h);
  ImGuiIO& io = ImGui::GetIO();
  if (io.MouseWheel != 0 && ImGui::IsMouseHoveringRect(a, b) && total > size.h) {
    int before = offset_;
    // One wheel step moves 48 dp, and a positive wheel value lowers the offset, towards the top; a
    // new frame is requested only when the offset moved.
    offset_ = std::clamp(offset_ - int(std::lround(io.MouseWheel * gtx.dp(48))), 0, total - size.h);
    if (offset_ != before) gtx.requestFrame();
  }
  ImGui::PushClipRect(a, b, true);
  int y = -offset_;
  for (int i = 0; i < count; i++) {
    // Only rows that overlap the visible band are painted; the others are still reported to the
    // focus as skipped.
    if (y + sizes[i].h > 0 && y < size.h) {
      if (gtx.host) gtx.host->focus().beginRow(this, i);
      row(gtx.offset({0, y}).withConstraints(rowCs), i);
      if (gtx.host) gtx.host->focus().endRow();
    } else if (gtx.host) {
      gtx.host->focus().skippedRow(this, i);
    }
    y += sizes[i].h;
  }
  ImGui::PopClipRect();
  return {size};
}

void fill(const Context& gtx, Color color) {
  if (gtx.measuring) return;
  // Covers the maximum constraints from the origin, not the size any widget took.
  fillRect(gtx, {gtx.origin.x, gtx.origin.y, gtx.constraints.max.w, gtx.constraints.max.h}, color);
}

void fillRect(const Context& gtx, Rect r, Color color, float radius) {
  // Nothing is drawn for an empty or negative rectangle.
  if (gtx.measuring || r.w <= 0 || r.h <= 0) return;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(float(r.x), float(r.y)), ImVec2(float(r.x + r.w), float(r.y + r.h)),
                                            toImColor(color), radius);
}

}  // namespace ui
