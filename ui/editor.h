// A single-line text editor: its text (readable from any thread), an optional mask
// character, and its style (hint, colours) for laying it out. It is as wide as its text (or its
// hint) in every frame that shows it, and shows a text that fits from its first character.
// The editors of a frame take part in the keyboard focus in the order they are painted
// (focus.h); Tab, Return, the keypad's Enter and Escape never reach them, so a field keeps
// the keyboard and its text on Escape.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ui/context.h"
#include "ui/theme.h"

namespace ui {

class Editor {
 public:
  // How the field takes the keyboard when it is given to it without Tab or a click (a page
  // that opens): the caret after its text, or its text selected, so that what is typed
  // replaces it (a field whose kept text is no start for the next one, such as a one-time
  // code). Tab always selects the text.
  enum class Opens { CaretAtEnd, Selected };

  explicit Editor(std::string name = {}, char mask = 0, Opens opens = Opens::CaretAtEnd)
      : name_(std::move(name)), mask_(mask), opens_(opens) {}
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  std::string text() const;
  void setText(std::string t);
  char mask() const { return mask_; }  // 0: characters shown as typed; else '*'
  const std::string& name() const { return name_; }
  Opens opens() const { return opens_; }
  Rect lastRect() const;

 private:
  friend struct EditorStyle;
  std::string name_;
  char mask_;
  Opens opens_;
  mutable std::mutex mu_;
  std::string text_;      // guarded by mu_
  uint64_t version_ = 0;  // bumped by setText
  // Window-thread side: the buffer ImGui edits.
  std::string buf_;
  uint64_t bufVersion_ = 0;
  bool reloaded_ = false;  // buf_ took a text set from outside
  Rect last_;
};

struct EditorStyle {
  Editor* editor = nullptr;
  std::string hint;
  float textSize = 16;  // sp
  Color color;
  Color hintColor;
  Color selectionColor;
  Dimensions layout(const Context& gtx) const;
};

// Base text size, foreground text, hint at alpha 187, selection of the contrast
// background at alpha 96.
EditorStyle editor(const Theme& th, Editor& e, std::string hint);

}  // namespace ui
