#include "ui/editor.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

#include "ui/host.h"
#include "ui/layout.h"
#include "ui/text.h"

namespace ui {

std::string Editor::text() const {
  std::lock_guard lock(mu_);
  return text_;
}

void Editor::setText(std::string t) {
  std::lock_guard lock(mu_);
  text_ = std::move(t);
  version_++;
}

Rect Editor::lastRect() const {
  std::lock_guard lock(mu_);
  return last_;
}

EditorStyle editor(const Theme& th, Editor& e, std::string hint) {
  return {&e,
          std::move(hint),
          th.textSize,
          th.palette.fg,
          th.palette.fg.withAlpha(187),
          th.palette.contrastBg.withAlpha(96)};
}

Dimensions EditorStyle::layout(const Context& gtx) const {
  Editor& e = *editor;
  {
    std::lock_guard lock(e.mu_);
    if (e.bufVersion_ != e.version_) {
      e.buf_ = e.text_;
      e.bufVersion_ = e.version_;
      e.reloaded_ = true;  // for the pass that paints it (a measuring pass may come first)
    }
  }
  Fonts::Ref f = gtx.host ? gtx.host->fonts().font(textSize) : Fonts::Ref{};
  if (!f.font) return {gtx.constraints.min};
  auto measure = [&](const std::string& s) {
    return f.font->CalcTextSizeA(f.px, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  };
  std::string shown = e.mask_ ? std::string(text::decodeUtf8(e.buf_).size(), e.mask_) : e.buf_;
  const float caret = std::max(1.0f, f.px / 12) + 1;
  float w = std::max(measure(shown), measure(hint)) + caret;
  Size size = gtx.constraints.constrain({int(std::ceil(w)), int(std::ceil(f.font->FontSize))});
  if (gtx.measuring) return {size};

  Rect r{gtx.origin.x, gtx.origin.y, size.w, size.h};
  {
    std::lock_guard lock(e.mu_);
    e.last_ = r;
  }
  if (!e.name_.empty() && gtx.ops) gtx.ops->addProbe({e.name_, r});
  gtx.host->fonts().require(e.buf_);
  gtx.host->fonts().require(hint);

  ImGui::PushID(&e);
  ImGuiID id = ImGui::GetID("##edit");
  Focus& focus = gtx.host->focus();
  Focus::Take take = focus.paint(&e);
  if (take == Focus::Take::CaretAtEnd && e.opens_ == Editor::Opens::Selected) take = Focus::Take::SelectAll;
  // Something else takes the keyboard in this frame (Tab to a button, a page that opens).
  bool letGo = take == Focus::Take::LetGo;
  if (letGo) take = Focus::Take::No;
  // A text set from outside while the field has the keyboard: ImGui would keep its own copy,
  // so the field lets go and takes the keyboard again with the new text.
  if (std::exchange(e.reloaded_, false) && ImGui::GetActiveID() == id) {
    ImGui::ClearActiveID();
    if (take == Focus::Take::No && !letGo) take = Focus::Take::CaretAtEnd;
  }
  if (letGo && ImGui::GetActiveID() == id) ImGui::ClearActiveID();
  // A click in this frame says itself where the keyboard goes.
  if (ImGui::GetActiveID() == id || ImGui::GetIO().MouseClicked[0]) take = Focus::Take::No;
  // A text that fits shows from its first character, where it shows without the keyboard:
  // no scroll stays from a frame in which it did not fit.
  if (ImGuiInputTextState* st = ImGui::GetInputTextState(id); st && measure(shown) + caret <= float(r.w))
    st->ScrollX = 0;
  ImGui::SetCursorScreenPos(ImVec2(float(r.x), float(r.y)));
  ImGui::PushFont(f.font);
  ImGui::PushStyleColor(ImGuiCol_Text, toImColor(color));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, toImColor(hintColor));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, toImColor(selectionColor));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::SetNextItemWidth(float(r.w));
  ImGuiInputTextFlags flags = e.mask_ ? ImGuiInputTextFlags_Password : 0;
  // Taking the keyboard as keyboard navigation gives it: in this very call, text selected.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  if (take != Focus::Take::No) g.NavActivateInputId = id;
  bool changed = ImGui::InputTextWithHint("##edit", hint.c_str(), &e.buf_, flags);
  if (take != Focus::Take::No) g.NavActivateInputId = 0;
  if (ImGui::GetActiveID() == id) {
    focus.holds(&e);
    // The caret after the text instead: the frame shows it so once laid out again.
    if (ImGuiInputTextState* st = ImGui::GetInputTextState(id); st && take == Focus::Take::CaretAtEnd) {
      st->Stb.cursor = st->CurLenW;
      st->ClearSelection();
      gtx.host->layOutAgain();
    }
  }
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(6);
  ImGui::PopFont();
  ImGui::PopID();
  if (changed) {
    {
      std::lock_guard lock(e.mu_);
      e.text_ = e.buf_;
    }
    gtx.host->fonts().require(e.buf_);
    // Its size follows its text: this frame was laid out for the text before, so it is
    // laid out again before it shows.
    gtx.host->layOutAgain();
    gtx.requestFrame();
  }
  return {size};
}

}  // namespace ui
