// The layout context handed to every widget, the frame's operation list and the
// frame event.
//
// Widgets are functions of a context that return the size they used. A layout runs in
// two passes: containers first call a child with measuring set (it only computes its
// size), then again at its place to paint it. Widget functions may therefore run more
// than once per frame and must have no side effects of their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/metric.h"

namespace ui {

class Host;

// Keys that a page acts on itself (the toolkit's editors never see them).
enum class Key {
  Return,  // Return or the keypad's Enter, while no button has the keyboard
  Escape,
};

// A named click target or editor as it was laid out in this frame (window pixels).
struct ProbeItem {
  std::string name;
  Rect rect;
  friend bool operator==(const ProbeItem&, const ProbeItem&) = default;
};

// What a frame leaves behind beside its drawing: executed when the frame is submitted.
class Ops {
 public:
  void reset() {
    clipboard_.clear();
    hasClipboard_ = false;
    probe_.clear();
  }
  void writeClipboard(std::string text) {
    clipboard_ = std::move(text);
    hasClipboard_ = true;
  }
  bool hasClipboard() const { return hasClipboard_; }
  const std::string& clipboard() const { return clipboard_; }
  void addProbe(ProbeItem item) { probe_.push_back(std::move(item)); }
  const std::vector<ProbeItem>& probe() const { return probe_; }

 private:
  std::string clipboard_;
  bool hasClipboard_ = false;
  std::vector<ProbeItem> probe_;
};

struct Context {
  Constraints constraints;
  Metric metric;
  Point origin;            // where the widget's top left corner is, in window pixels
  bool measuring = false;  // true: compute the size only
  Host* host = nullptr;
  Ops* ops = nullptr;

  int dp(float v) const { return metric.dp(v); }
  int sp(float v) const { return metric.sp(v); }

  Context withConstraints(Constraints c) const {
    Context g = *this;
    g.constraints = c;
    return g;
  }
  Context measure() const {
    Context g = *this;
    g.measuring = true;
    return g;
  }
  Context offset(Point d) const {
    Context g = *this;
    g.origin = origin + d;
    return g;
  }

  // The input source: writes plain UTF-8 text to the clipboard when the frame is submitted.
  void writeClipboard(std::string text) const {
    if (ops && !measuring) ops->writeClipboard(std::move(text));
  }
  // Asks the window for another frame (also fine from any thread through the window).
  void requestFrame() const;
  // Whether the key went down in this frame.
  bool pressed(Key key) const;
};

using Widget = std::function<Dimensions(const Context&)>;

// Tells the window that a frame is ready.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void submit(Ops& ops) = 0;
};

struct FrameEvent {
  Size size;  // window size in pixels
  Metric metric;
  Host* host = nullptr;
  FrameSink* sink = nullptr;
  void submit(Ops& ops) const { sink->submit(ops); }
};

// A layout context for the whole window: clears ops; constraints are exactly the window size.
inline Context newContext(Ops& ops, const FrameEvent& e) {
  ops.reset();
  return Context{Constraints::exact(e.size), e.metric, {0, 0}, false, e.host, &ops};
}

}  // namespace ui
