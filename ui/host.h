// The toolkit side of one window: the ImGui context, the fonts, the input queue, icon
// textures, and the begin and end of every frame. The window (window.h) drives it with
// GLFW and OpenGL; tests drive it without a display.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "ui/context.h"
#include "ui/focus.h"
#include "ui/fonts.h"
#include "ui/icon_raster.h"
#include "ui/input_queue.h"

struct ImGuiContext;
struct ImFontAtlas;
struct ImDrawData;

namespace ui {

class Icon;

// Where icon pixels become textures (OpenGL in the window, memory in tests).
class Textures {
 public:
  virtual ~Textures() = default;
  virtual void* upload(const RgbaImage& image) = 0;
  virtual void release(void* texture) = 0;
};

class Host {
 public:
  Host(Fonts fonts, Textures* textures);
  // With an atlas that fonts were already built into (fonts.build), off this thread.
  Host(Fonts fonts, Textures* textures, std::unique_ptr<ImFontAtlas> atlas);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  InputQueue& input() { return input_; }
  Focus& focus() { return focus_; }
  Fonts& fonts() { return fonts_; }
  ImGuiContext* imgui() { return ctx_; }

  // From any thread: the next wait for events ends and a frame is drawn.
  void requestFrame();
  bool takeFrameRequest() { return frameRequested_.exchange(false); }
  void setWake(std::function<void()> wake) { wake_ = std::move(wake); }
  // Called after the font atlas was rebuilt (the window uploads it again).
  void setFontsRebuilt(std::function<void()> f) { fontsRebuilt_ = std::move(f); }
  void setClipboardWriter(std::function<void(const std::string&)> f) { clipboard_ = std::move(f); }

  // Builds the font atlas for a content scale when it is not built for it yet, or when
  // user text asked for glyphs it lacks. Only between frames.
  util::Status prepareFonts(float contentScale);
  // Rebuilds the fonts when needed, feeds one frame of input and starts the ImGui frame.
  util::Status beginFrame(Size size, float contentScale, double seconds);
  FrameEvent frameEvent(FrameSink* sink) const { return {size_, metric_, const_cast<Host*>(this), sink}; }
  // Ends the ImGui frame; runs the frame's clipboard write; notes probe changes. False when
  // the frame is not to be drawn: an editor's text changed while it was laid out, so the
  // next frame lays it out again, without new input, before anything shows.
  bool endFrame(Ops& ops);
  // During a frame: its layout is out of date (see endFrame). A frame that lays out again
  // is drawn whatever it asks.
  void layOutAgain();
  // Whether the key went down in this frame (Return: not while a button has the keyboard,
  // which the press is for).
  bool pressed(Key key) const;
  // Ends an open frame without drawing it (the frame was never submitted).
  void abandonFrame();
  bool inFrame() const { return inFrame_; }
  ImDrawData* drawData();

  // True when the named widgets moved since the frame before (tests and the probe print).
  bool probeChanged() const { return probeChanged_; }
  const std::vector<ProbeItem>& probe() const { return probe_; }

  void* iconTexture(const Icon& icon, int w, int h, Color color);

 private:
  std::unique_ptr<ImFontAtlas> atlas_;  // outlives ctx_, which uses it
  ImGuiContext* ctx_ = nullptr;
  Fonts fonts_;
  Textures* textures_;
  InputQueue input_;
  Focus focus_;
  bool again_ = false;    // this frame is laid out again before it is drawn
  bool redoing_ = false;  // this frame lays the last one out again
  bool returnPressed_ = false, escapePressed_ = false;
  std::atomic<bool> frameRequested_{false};
  std::function<void()> wake_;
  std::function<void()> fontsRebuilt_;
  std::function<void(const std::string&)> clipboard_;
  Size size_;
  Metric metric_;
  bool inFrame_ = false;
  std::vector<ProbeItem> probe_;
  bool probeChanged_ = false;
  std::map<std::tuple<uint64_t, int, int, uint32_t>, void*> iconTextures_;
};

}  // namespace ui
