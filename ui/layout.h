// Layouts: flex rows and columns, insets, spacers, vertical scrolling lists, fills.
#pragma once

#include <vector>

#include "ui/context.h"

namespace ui {

enum class Axis { Horizontal, Vertical };

// Where leftover main-axis space goes.
enum class Spacing {
  End,      // after the children
  Start,    // before them
  Sides,    // half before, half after
  Around,   // around every child
  Between,  // between the children only
  Evenly,   // evenly between and around
};

// Placement on the cross axis.
enum class Alignment { Start, End, Middle };

struct FlexChild {
  bool flexed = false;
  float weight = 0;
  Widget widget;
};
// A child that takes its natural size.
FlexChild rigid(Widget w);
// A child that gets weight's share of the room the rigid children leave.
FlexChild flexed(float weight, Widget w);

// Rigid children are measured first (with the room still left), then the flexed ones get
// exactly their share (none when the main axis is unbounded). The cross-axis minimum passes
// through to every child.
struct Flex {
  Axis axis = Axis::Horizontal;
  Spacing spacing = Spacing::End;
  Alignment alignment = Alignment::Start;
  Dimensions layout(const Context& gtx, const std::vector<FlexChild>& children) const;
};

// Space around a widget, in dp.
struct Inset {
  float top = 0, right = 0, bottom = 0, left = 0;
  Dimensions layout(const Context& gtx, const Widget& w) const;
};
inline Inset uniformInset(float dp) { return {dp, dp, dp, dp}; }

// Empty space of a fixed size, in dp.
struct Spacer {
  float width = 0, height = 0;
  Dimensions layout(const Context& gtx) const;
};

// A vertical scrolling list. The object keeps the scroll position between frames;
// rows are measured with the list's width and no height limit, and only the rows that
// show are painted. The mouse wheel scrolls it, and so does the keyboard, which Tab takes to
// rows that do not show as well (focus.h): the row it goes to comes into view.
class List {
 public:
  using Row = std::function<Dimensions(const Context&, int index)>;
  Dimensions layout(const Context& gtx, int count, const Row& row);
  int scrollOffset() const { return offset_; }  // pixels scrolled past the top

 private:
  int offset_ = 0;
};

// Fills the context's whole maximum area with a colour (the window, at top level).
void fill(const Context& gtx, Color color);
// Fills a rectangle (paint pass only), with rounded corners when radius > 0.
void fillRect(const Context& gtx, Rect r, Color color, float radius = 0);

// ImGui colour from ours.
unsigned toImColor(Color c);

}  // namespace ui
