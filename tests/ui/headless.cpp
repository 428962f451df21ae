/*
 * Gives the headless test driver its texture store and frame loop. MemoryTextures stands in for
 * GPU textures: each upload is kept in a map under a counter starting at 1, and that number cast
 * to a pointer is the texture handle. Headless owns a Host built with those textures and runs
 * frames on it by hand. drawn_ is set through submit from the host's endFrame, and a frame whose
 * result says it was not drawn gets a second pass. Font and frame failures are thrown as
 * std::runtime_error.
 */
#include "tests/ui/headless.h"

#include <imgui.h>

#include <stdexcept>

namespace ui::testing {

// Handles start at 1 and only increase, so no upload is handed a null handle and no released id is
// given out again.
void* MemoryTextures::upload(const RgbaImage& img) {
  uintptr_t id = next_++;
  images_[id] = img;
  return reinterpret_cast<void*>(id);
}

void MemoryTextures::release(void* t) { images_.erase(reinterpret_cast<uintptr_t>(t)); }

// Returns null for a handle that was released or never uploaded, and a pointer into the map
// otherwise; that pointer stays valid until the handle is released.
const RgbaImage* MemoryTextures::find(void* t) const {
  auto it = images_.find(reinterpret_cast<uintptr_t>(t));
  return it == images_.end() ? nullptr : &it->second;
}

namespace {

// The delegating constructor cannot return a status, so a font load failure becomes an exception
// carrying the error text.
Fonts loadFonts(const std::vector<std::string>& texts) {
  auto fonts = Fonts::load(util::NewOperatingSystem(), texts);
  if (!fonts) throw std::runtime_error(fonts.error().text());
  return std::move(*fonts);
}

}  // namespace

Headless::Headless(Size s, float sc, const std::vector<std::string>& texts) : Headless(loadFonts(texts), s, sc) {}

Headless::Headless(Fonts fonts, Size s, float sc) : size(s), scale(sc) {
  host_ = std::make_unique<Host>(std::move(fonts), &textures_);
}

// At most two passes. If the second pass is still not drawn, frame returns anyway rather than
// looping.
void Headless::frame(const std::function<void(const Context&)>& layout) {
  // As the window does: a frame that is not drawn is laid out again at once.
  drawn_ = false;
  for (int pass = 0; pass < 2 && !drawn_; pass++) {
    auto st = host_->beginFrame(size, scale, 1.0 / 60);
    if (!st) throw std::runtime_error(st.error().text());
    FrameEvent e = host_->frameEvent(this);
    Context gtx = newContext(ops_, e);
    layout(gtx);
    e.submit(ops_);
  }
}

// Called when the frame's ops are submitted; endFrame's result decides whether frame runs another
// pass.
void Headless::submit(Ops& ops) { drawn_ = host_->endFrame(ops); }

// Moving first puts the pointer at (x, y) before the press, and the release follows it, so the
// queue holds one whole click.
void Headless::queueClick(float x, float y) {
  input().mouseMove(x, y);
  input().mouseButton(0, true);
  input().mouseButton(0, false);
}

// Runs at most 100 frames while input remains, so input that is never consumed cannot hang a test,
// then runs extra more frames.
void Headless::settle(const std::function<void(const Context&)>& layout, int extra) {
  for (int i = 0; i < 100 && !input().empty(); i++) frame(layout);
  for (int i = 0; i < extra; i++) frame(layout);
}

}  // namespace ui::testing
