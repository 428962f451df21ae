// A click target. Clicks that land on it while it is laid out are queued until asked
// for: clicked() hands out each queued click once, in order.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "ui/context.h"

namespace app::ui {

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
  Dimensions layout(const Context& gtx, const Widget& content);

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  Rect lastRect() const;  // where it was last painted, window pixels

 private:
  std::string name_;
  mutable std::mutex mu_;
  int clicks_ = 0;
  Rect last_;
};

}  // namespace app::ui
