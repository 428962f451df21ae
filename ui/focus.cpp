#include "ui/focus.h"

#include <algorithm>

namespace app::ui {

void Focus::request(const void* editor, bool selectAll) {
  wanted_ = editor;
  requested_ = true;
  selectAll_ = selectAll;
}

void Focus::beginFrame(bool tab, bool backwards) {
  order_.clear();
  holder_ = nullptr;
  if (!tab || lastOrder_.empty()) return;
  auto n = std::ptrdiff_t(lastOrder_.size());
  auto at = std::find(lastOrder_.begin(), lastOrder_.end(), last_) - lastOrder_.begin();
  std::ptrdiff_t next;
  if (at == n)
    next = backwards ? n - 1 : 0;  // nothing had the keyboard
  else
    next = ((backwards ? at - 1 : at + 1) % n + n) % n;
  request(lastOrder_[size_t(next)], true);
}

Focus::Take Focus::paint(const void* editor) {
  bool first = order_.empty();
  order_.push_back(editor);
  if (!requested_ || (wanted_ ? wanted_ != editor : !first)) return Take::No;
  requested_ = false;
  return selectAll_ ? Take::SelectAll : Take::CaretAtEnd;
}

void Focus::endFrame() {
  requested_ = false;
  lastOrder_ = order_;
  last_ = holder_;
}

}  // namespace app::ui
