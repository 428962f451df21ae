// Drives the toolkit without a display: a real ImGui context with a built font atlas,
// frames begun and ended by hand, icon textures kept in memory.
#pragma once

#include <map>
#include <memory>

#include "ui/host.h"

namespace ui::testing {

class MemoryTextures : public Textures {
 public:
  void* upload(const RgbaImage& img) override;
  void release(void* t) override;
  const RgbaImage* find(void* t) const;
  size_t live() const { return images_.size(); }

 private:
  std::map<uintptr_t, RgbaImage> images_;
  uintptr_t next_ = 1;
};

class Headless : public FrameSink {
 public:
  // Fonts for texts (fontconfig's real fonts); a window of size pixels at scale.
  explicit Headless(Size size = {800, 600}, float scale = 1, const std::vector<std::string>& texts = {});
  // With fonts that were loaded (and perhaps told what to hold back) already.
  explicit Headless(Fonts fonts, Size size = {800, 600}, float scale = 1);
  // One frame as the window draws it: begin, lay out with a context for the whole window,
  // submit; laid out once more when the host asks for it.
  void frame(const std::function<void(const Context&)>& layout);
  void submit(Ops& ops) override;

  Host& host() { return *host_; }
  InputQueue& input() { return host_->input(); }
  Ops& ops() { return ops_; }
  MemoryTextures& textures() { return textures_; }
  Size size;
  float scale;

  // A left click at (x, y) queued as the window system would deliver it.
  void queueClick(float x, float y);
  // Runs frames until the input queue is empty (and max more frames).
  void settle(const std::function<void(const Context&)>& layout, int extra = 2);

 private:
  MemoryTextures textures_;
  std::unique_ptr<Host> host_;
  Ops ops_;
  bool drawn_ = false;
};

}  // namespace ui::testing
