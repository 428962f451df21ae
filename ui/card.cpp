/*
 * Lays out a card: the content is measured under loose constraints, then three shadow layers are
 * painted under a rounded fill of that size, then the content is painted on top at the same
 * origin.
 */
#include "ui/card.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "ui/layout.h"

namespace ui {

Card card(const Theme& th) { return Card{th.palette.bg}; }

std::vector<ShadowLayer> Card::shadowLayers() const {
  float e = elevation;
  // Elevation 4 gives offsets 0, 2 and 1 dp and blurs 4, 3 and 2 dp.
  return {{0, e, 16}, {e * 0.5f, e * 0.75f, 32}, {e * 0.25f, e * 0.5f, 48}};
}

void drawShadowLayer(const Context& gtx, Rect r, float radius, float offsetY, float blur, uint8_t alpha) {
  if (gtx.measuring || r.w <= 0 || r.h <= 0) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int perCorner = 6;
  // Seven vertices per quarter arc, so 28 per ring.
  const int ring = 4 * (perCorner + 1);
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  const ImU32 solid = IM_COL32(0, 0, 0, alpha), clear = IM_COL32(0, 0, 0, 0);
  // Clamped so that opposite corner centres never cross: a 10 by 6 rectangle with radius 4 gets
  // radius 3.
  radius = std::min(radius, std::min(r.w, r.h) / 2.0f);
  float x0 = r.x + radius, x1 = r.x + r.w - radius;
  float y0 = r.y + offsetY + radius, y1 = r.y + offsetY + r.h - radius;
  ImVec2 centres[4] = {{x1, y1}, {x0, y1}, {x0, y0}, {x1, y0}};  // clockwise from bottom right

  // Centre, inner ring (solid), outer ring (clear): one mesh.
  dl->PrimReserve(3 * ring + 6 * ring, 1 + 2 * ring);
  ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(ImVec2((x0 + x1) / 2, (y0 + y1) / 2), uv, solid);
  for (int pass = 0; pass < 2; pass++) {
    float rad = pass == 0 ? radius : radius + blur;
    ImU32 col = pass == 0 ? solid : clear;
    for (int c = 0; c < 4; c++)
      for (int k = 0; k <= perCorner; k++) {
        float a = float(M_PI) / 2 * (c + float(k) / perCorner);
        dl->PrimWriteVtx(ImVec2(centres[c].x + std::cos(a) * rad, centres[c].y + std::sin(a) * rad), uv, col);
      }
  }
  for (int i = 0; i < ring; i++) {
    // The modulo joins the last ring vertex back to the first, and each outer vertex sits ring
    // places after its inner twin.
    ImDrawIdx in0 = ImDrawIdx(base + 1 + i), in1 = ImDrawIdx(base + 1 + (i + 1) % ring);
    ImDrawIdx out0 = ImDrawIdx(in0 + ring), out1 = ImDrawIdx(in1 + ring);
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(in0);
    dl->PrimWriteIdx(in1);
    dl->PrimWriteIdx(in0);
    dl->PrimWriteIdx(out0);
    dl->PrimWriteIdx(out1);
    dl->PrimWriteIdx(in0);
    dl->PrimWriteIdx(out1);
    dl->PrimWriteIdx(in1);
  }
}

Dimensions Card::layout(const Context& gtx, const Widget& content) const {
  Context inner = gtx.withConstraints({{0, 0}, gtx.constraints.max});
  // The content is measured first so that the shadows and the fill know its size.
  Dimensions d = content(inner.measure());
  if (gtx.measuring) return d;
  Rect r{gtx.origin.x, gtx.origin.y, d.size.w, d.size.h};
  float radius = float(gtx.dp(cornerRadius));
  // Shadows are drawn before the fill so that it covers their solid part.
  for (const auto& l : shadowLayers())
    drawShadowLayer(gtx, r, radius, float(gtx.dp(l.offsetY)), float(gtx.dp(l.blur)), l.alpha);
  fillRect(gtx, r, color, radius);
  content(inner);
  return d;
}

}  // namespace ui
