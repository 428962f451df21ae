/*
 * Measures and paints a Label in one method: the text is decoded to code points, wrapped or cut to
 * the width limit and line count, then either only sized (measuring pass) or drawn line by line
 * through ImGui, clipped to the label's box and shifted on each line for the alignment.
 */
#include "ui/label.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "ui/host.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace ui {

Label label(const Theme& th, float textSize, std::string text) {
  return Label{std::move(text), textSize, th.palette.fg};
}

Dimensions Label::layout(const Context& gtx) const {
  Fonts::Ref f = gtx.host ? gtx.host->fonts().font(textSize) : Fonts::Ref{};
  // Without a host or a font the label takes the smallest allowed size and draws nothing.
  if (!f.font) return {gtx.constraints.min};
  float scale = f.px / f.font->FontSize;
  // Advances are scaled from the font's own size to f.px, and code points above 0xffff are
  // measured as U+FFFD.
  text::Advance advance = [&](char32_t c) { return f.font->GetCharAdvance(ImWchar(c <= 0xffff ? c : 0xfffd)) * scale; };
  float maxW = float(gtx.constraints.max.w);
  auto lines = text::layoutLines(text::decodeUtf8(text), maxW, maxLines, text::decodeUtf8(truncator), advance);
  float widest = 0;
  std::vector<float> widths;
  for (const auto& l : lines) {
    widths.push_back(text::width(l, advance));
    widest = std::max(widest, widths.back());
  }
  // Each line is ceil(px) high, so three lines at 15.5 px take 48 px.
  int lineH = int(std::ceil(f.px));
  Size size = gtx.constraints.constrain({int(std::ceil(widest)), lineH * int(lines.size())});
  if (gtx.measuring) return {size};

  gtx.host->fonts().require(text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 clipA(float(gtx.origin.x), float(gtx.origin.y));
  dl->PushClipRect(clipA, ImVec2(clipA.x + size.w, clipA.y + size.h), true);
  for (size_t i = 0; i < lines.size(); i++) {
    float x = 0;
    if (alignment == TextAlign::Middle)
      x = (size.w - widths[i]) / 2;
    else if (alignment == TextAlign::End)
      x = size.w - widths[i];
    std::string s = text::encodeUtf8(lines[i]);
    dl->AddText(f.font, f.px, ImVec2(std::round(gtx.origin.x + x), float(gtx.origin.y + lineH * int(i))),
                toImColor(color), s.data(), s.data() + s.size());
  }
  dl->PopClipRect();
  return {size};
}

}  // namespace ui
