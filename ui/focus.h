// Which editor has the keyboard, and where Tab and Shift+Tab take it. Editors take part in
// the order in which a frame paints them; Tab moves to the next one and Shift+Tab to the one
// before, both wrapping around. Window thread only.
#pragma once

#include <vector>

namespace app::ui {

class Focus {
 public:
  // The editor that had the keyboard when the last frame ended (nullptr: none).
  const void* current() const { return last_; }
  // Asks that editor take the keyboard when this frame paints it; nullptr asks for the
  // first editor that the frame paints. With selectAll its text is selected (as Tab does),
  // else the caret is put after it.
  void request(const void* editor, bool selectAll = false);

  // The host, once the frame's input is in: Tab (backwards with Shift) asks for the editor
  // after (before) the one that has the keyboard, in the last frame's order.
  void beginFrame(bool tab, bool backwards);
  // An editor as the frame paints it: whether it is to take the keyboard now, and how.
  enum class Take { No, CaretAtEnd, SelectAll };
  Take paint(const void* editor);
  // The editor that holds the keyboard after it was painted.
  void holds(const void* editor) { holder_ = editor; }
  // The host, when the frame ends: an unmet request lapses.
  void endFrame();

 private:
  std::vector<const void*> order_, lastOrder_;
  const void* last_ = nullptr;
  const void* holder_ = nullptr;
  const void* wanted_ = nullptr;
  bool requested_ = false;
  bool selectAll_ = false;
};

}  // namespace app::ui
