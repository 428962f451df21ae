// A click target. Clicks that land on it while it is laid out are queued until asked
// for: clicked() hands out each queued click once, in order. It takes part in the keyboard
// focus (focus.h) in the order it is painted: while it has the keyboard it shows the focus
// mark, and Space, Return and the keypad's Enter click it.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "ui/context.h"

namespace ui {

// The focus mark: a ring of kFocusMarkWidth dp in kFocusMarkColor, outset dp outside the
// target (inside it when negative), its corners rounded by radius dp.
inline constexpr Color kFocusMarkColor{26, 115, 232, 255};
inline constexpr float kFocusMarkWidth = 2;
struct FocusMark {
  float outset = 4;
  float radius = 8;
};

class Clickable {
 public:
  explicit Clickable(std::string name = {}) : name_(std::move(name)) {}
  Clickable(const Clickable&) = delete;
  Clickable& operator=(const Clickable&) = delete;

  // Takes the oldest click not yet taken; false when none is left.
  bool clicked();
  // Queues a click as if the user had made one (page tests use it).
  void click();
  int pending() const;

  // Lays content out and makes its area clickable.
  Dimensions layout(const Context& gtx, const Widget& content, FocusMark mark = {});

  const std::string& name() const { return name_; }
  Rect lastRect() const;  // where it was last painted, window pixels

 private:
  std::string name_;
  mutable std::mutex mu_;
  int clicks_ = 0;
  Rect last_;
};

}  // namespace ui
