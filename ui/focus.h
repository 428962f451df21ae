// Which field or button has the keyboard, and where Tab and Shift+Tab take it. Fields
// (editors) and buttons (click targets) take part in the order in which a frame paints them;
// Tab moves to the next one and Shift+Tab to the one before, both wrapping around, counting
// from the one that had the keyboard last, also after it lost it to a click elsewhere. The
// rows of a list that a frame does not paint keep their places in the order, so Tab scrolls
// the list to them. A button has the keyboard only when Tab gave it; a press of a mouse button
// takes it away. Window thread only.
#pragma once

#include <vector>

namespace ui {

class Focus {
 public:
  // The field or button that had the keyboard when the last frame ended (nullptr: none).
  const void* current() const { return last_; }
  // Whether that is a button (which shows the focus mark and takes Space and Return).
  bool buttonHasKeyboard() const { return last_ && lastIsButton_; }
  // Asks that field or button take the keyboard when this frame paints it; nullptr asks
  // for the first field that the frame paints (a frame without fields: nothing has it).
  // With selectAll a field's text is selected (as Tab does), else the field takes the
  // keyboard as it opens (Editor::Opens: the caret after its text, or its text selected).
  void request(const void* item, bool selectAll = false);

  // The host, once the frame's input is in: a mouse press takes the keyboard from a button;
  // Tab (backwards with Shift) asks for the item after (before) the one that had the
  // keyboard last, in the last frame's order; activate (Space, Return) presses the button
  // that has the keyboard.
  void beginFrame(bool tab, bool backwards, bool mousePressed, bool activate);

  // A field as the frame paints it: whether it is to take the keyboard now, and how (caret at
  // end: as the field opens). Let go: the field has the keyboard but something else is to take
  // it in this frame.
  enum class Take { No, CaretAtEnd, SelectAll, LetGo };
  Take paint(const void* editor);
  // The field that holds the keyboard after it was painted.
  void holds(const void* editor) { holder_ = editor; }

  // A button as the frame paints it: whether it has the keyboard in this frame, and whether
  // the keyboard pressed it.
  enum class Hold { No, Focused, Pressed };
  Hold paintButton(const void* button);

  // A list as the frame lays it out: the row that the keyboard is going to, which it is to
  // scroll into view (-1: none).
  int rowWanted(const void* list) const;
  // Row row of list: the items painted until endRow take its place in the order.
  void beginRow(const void* list, int row);
  void endRow();
  // A row of list that the frame does not paint.
  void skippedRow(const void* list, int row);

  // The host, when the frame ends: an unmet request lapses.
  void endFrame();

 private:
  struct Entry {
    const void* item = nullptr;  // nullptr: a row that was not painted
    const void* list = nullptr;
    int row = -1;
  };
  void add(const void* item);
  bool isAnchor(const Entry& e) const;
  // Whether the pending request is for this item (painted now, in the current row).
  bool wants(const void* item, bool button) const;

  std::vector<Entry> order_, lastOrder_;
  const void* last_ = nullptr;
  bool lastIsButton_ = false;
  // Where Tab counts from: the item that had the keyboard last, with its row (a row that
  // scrolled out of view stays its place).
  const void* anchor_ = nullptr;
  const void* anchorList_ = nullptr;
  int anchorRow_ = -1;
  const void* holder_ = nullptr;
  bool holderIsButton_ = false;
  // The request: an item, or the first field (nothing wanted), or the first item of a row.
  bool requested_ = false;
  const void* wanted_ = nullptr;
  const void* wantedList_ = nullptr;
  int wantedRow_ = -1;
  bool selectAll_ = false;
  bool activate_ = false;
  bool met_ = false;  // a request was met in this frame
  int fieldsPainted_ = 0;
  const void* rowList_ = nullptr;  // the row being painted
  int row_ = -1;
};

}  // namespace ui
