/*
 * Runs one ImGui context for one window. The constructor sets up the context and its style;
 * beginFrame rebuilds fonts when needed, feeds queued input and opens a single full-window ImGui
 * window; endFrame either renders or, after layOutAgain, ends the frame undrawn and asks for
 * another. prepareFonts, endFrame, abandonFrame and drawData make ctx_ current first, since
 * several hosts may share a thread. Each beginFrame is to be closed by endFrame or abandonFrame.
 * Icon textures are cached by icon id, size and colour, and released in the destructor.
 */
#include "ui/host.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdio>

#include "ui/icon.h"
#include "ui/probe.h"

namespace ui {

void Context::requestFrame() const {
  if (host) host->requestFrame();
}

bool Context::pressed(Key key) const { return host && host->pressed(key); }

Host::Host(Fonts fonts, Textures* textures) : Host(std::move(fonts), textures, nullptr) {}

Host::Host(Fonts fonts, Textures* textures, std::unique_ptr<ImFontAtlas> atlas)
    : atlas_(std::move(atlas)), fonts_(std::move(fonts)), textures_(textures) {
  // The caller's current context is restored afterwards, so creating a host does not switch away
  // from another window's ImGui; when there was none, the new context stays current.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  // With a null atlas_ ImGui creates and owns an atlas of its own.
  ctx_ = ImGui::CreateContext(atlas_.get());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigInputTextCursorBlink = false;
  InputQueue::mapKeys(io);
  // All padding, borders and spacing are zero, so widgets are placed in the toolkit's own pixels.
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.FramePadding = ImVec2(0, 0);
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(0, 0);
  style.AntiAliasedFill = true;
  if (previous) ImGui::SetCurrentContext(previous);
}

Host::~Host() {
  if (textures_)
    for (auto& [key, tex] : iconTextures_) textures_->release(tex);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(ctx_);
  // Destroying the current context leaves none current; the previous context is restored only when
  // it belonged to another host.
  if (previous && previous != ctx_) ImGui::SetCurrentContext(previous);
}

void Host::requestFrame() {
  frameRequested_ = true;
  // frameRequested_ is atomic and set before wake_ runs, so the loop that wakes finds it through
  // takeFrameRequest.
  if (wake_) wake_();
}

util::Status Host::prepareFonts(float contentScale) {
  ImGui::SetCurrentContext(ctx_);
  // Rebuilding the atlas inside an open frame would pull its fonts away, so that frame is ended
  // undrawn first.
  if (inFrame_) abandonFrame();
  if (contentScale <= 0) contentScale = 1;
  // Rebuilds only when the scale changed or require left glyphs wanted; a Fonts never built has
  // scale 0, so the first call always builds.
  if (fonts_.contentScale() != contentScale || fonts_.needsRebuild()) {
    if (auto st = fonts_.build(ImGui::GetIO().Fonts, contentScale); !st) return st;
    if (fontsRebuilt_) fontsRebuilt_();
  }
  return {};
}

util::Status Host::beginFrame(Size size, float contentScale, double seconds) {
  if (contentScale <= 0) contentScale = 1;
  if (auto st = prepareFonts(contentScale); !st) return st;
  ImGuiIO& io = ImGui::GetIO();
  size_ = size;
  metric_ = Metric{contentScale, contentScale};
  io.DisplaySize = ImVec2(float(size.w), float(size.h));
  // A non-positive elapsed time becomes 1/60 s, since ImGui needs a positive delta.
  io.DeltaTime = seconds > 0 ? float(seconds) : 1.0f / 60;
  // A frame that lays the last one out again takes no new input: what the last one took
  // is in the editors already.
  if (!redoing_) input_.applyFrame(io);
  ImGui::NewFrame();
  // With Ctrl, Alt or Super held, none of Return, Tab, Space or Escape counts here.
  bool plain = !io.KeyCtrl && !io.KeyAlt && !io.KeySuper;
  bool returned =
      plain && (ImGui::IsKeyPressed(GLFW_KEY_ENTER, false) || ImGui::IsKeyPressed(GLFW_KEY_KP_ENTER, false));
  bool mousePressed = io.MouseClicked[0] || io.MouseClicked[1] || io.MouseClicked[2];
  // Tab is read with key repeat, so holding it keeps moving focus; Return and Space are read
  // without repeat and activate the focused item.
  focus_.beginFrame(plain && ImGui::IsKeyPressed(GLFW_KEY_TAB), io.KeyShift, mousePressed,
                    returned || (plain && ImGui::IsKeyPressed(GLFW_KEY_SPACE, false)));
  // Return on a button that has the keyboard presses that button, not the page's.
  returnPressed_ = returned && !focus_.buttonHasKeyboard();
  escapePressed_ = plain && ImGui::IsKeyPressed(GLFW_KEY_ESCAPE, false);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // The one window covers the display, draws no background and takes no focus or navigation of
  // ImGui's own, which leaves focus to Focus.
  ImGui::Begin("##window", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoFocusOnAppearing);
  inFrame_ = true;
  return {};
}

bool Host::pressed(Key key) const {
  switch (key) {
    case Key::Return:
      return returnPressed_;
    case Key::Escape:
      return escapePressed_;
  }
  return false;
}

void Host::layOutAgain() {
  if (inFrame_ && !redoing_) again_ = true;
}

bool Host::endFrame(Ops& ops) {
  ImGui::SetCurrentContext(ctx_);
  if (!inFrame_) return false;
  ImGui::End();
  inFrame_ = false;
  focus_.endFrame();
  if (ops.hasClipboard()) {
    if (clipboard_)
      clipboard_(ops.clipboard());
    else
      ImGui::SetClipboardText(ops.clipboard().c_str());
  }
  // A redo frame starts with again_ cleared, and layOutAgain ignores calls while redoing_, so at
  // most one redo follows any frame.
  redoing_ = again_;
  again_ = false;
  if (redoing_) {
    // EndFrame without Render drops this frame's draw lists; the frame request brings the redo.
    ImGui::EndFrame();
    requestFrame();
    return false;
  }
  ImGui::Render();
  // The probe is printed only when it changed, so idle frames write nothing to stderr.
  probeChanged_ = ops.probe() != probe_;
  if (probeChanged_) {
    probe_ = ops.probe();
    if (probeEnabled()) {
      std::fputs(probeText(probe_).c_str(), stderr);
      std::fflush(stderr);
    }
  }
  // Input left over for later frames keeps the frames coming, and so do the glyphs that
  // the first frame held back: the next frame bakes them, whatever input is left.
  bool released = fonts_.releaseHeld();
  if (released || !input_.empty()) requestFrame();
  return true;
}

void Host::abandonFrame() {
  ImGui::SetCurrentContext(ctx_);
  if (!inFrame_) return;
  ImGui::End();
  ImGui::EndFrame();
  inFrame_ = false;
  again_ = false;
  focus_.endFrame();
}

ImDrawData* Host::drawData() {
  ImGui::SetCurrentContext(ctx_);
  return ImGui::GetDrawData();
}

void* Host::iconTexture(const Icon& icon, int w, int h, Color color) {
  if (!textures_ || icon.empty()) return nullptr;
  // The colour is packed as RGBA into 32 bits for the cache key; for example opaque white is
  // 0xFFFFFFFF.
  uint32_t c = uint32_t(color.r) << 24 | uint32_t(color.g) << 16 | uint32_t(color.b) << 8 | color.a;
  auto key = std::make_tuple(icon.id(), w, h, c);
  if (auto it = iconTextures_.find(key); it != iconTextures_.end()) return it->second;
  auto img = rasterize(icon.image(), w, h, color);
  // A failed rasterize still caches nullptr, so the same request is not rasterized again on every
  // frame.
  void* tex = img ? textures_->upload(*img) : nullptr;
  iconTextures_[key] = tex;
  return tex;
}

}  // namespace ui
