#include "ui/focus.h"

#include <algorithm>

namespace ui {

void Focus::request(const void* item, bool selectAll) {
  requested_ = true;
  wanted_ = item;
  wantedList_ = nullptr;
  wantedRow_ = -1;
  selectAll_ = selectAll;
}

void Focus::beginFrame(bool tab, bool backwards, bool mousePressed, bool activate) {
  order_.clear();
  holder_ = nullptr;
  holderIsButton_ = false;
  fieldsPainted_ = 0;
  met_ = false;
  rowList_ = nullptr;
  row_ = -1;
  if (mousePressed && lastIsButton_) {
    last_ = nullptr;
    lastIsButton_ = false;
  }
  activate_ = activate && !tab && buttonHasKeyboard();
  if (!tab || lastOrder_.empty()) return;
  auto n = std::ptrdiff_t(lastOrder_.size());
  auto at = std::find_if(lastOrder_.begin(), lastOrder_.end(), [&](const Entry& e) { return isAnchor(e); }) -
            lastOrder_.begin();
  std::ptrdiff_t next;
  if (at == n)
    next = backwards ? n - 1 : 0;  // nothing had the keyboard, or it is gone
  else
    next = ((backwards ? at - 1 : at + 1) % n + n) % n;
  const Entry& e = lastOrder_[size_t(next)];
  request(e.item, true);
  wantedList_ = e.list;
  wantedRow_ = e.row;
}

bool Focus::isAnchor(const Entry& e) const {
  if (!anchor_) return false;
  if (e.item) return e.item == anchor_;
  return anchorList_ && e.list == anchorList_ && e.row == anchorRow_;
}

void Focus::add(const void* item) { order_.push_back({item, rowList_, row_}); }

bool Focus::wants(const void* item, bool button) const {
  if (!requested_) return false;
  if (wanted_) return wanted_ == item;
  if (wantedList_) return rowList_ == wantedList_ && row_ == wantedRow_;
  return !button && fieldsPainted_ == 1;  // the first field
}

Focus::Take Focus::paint(const void* editor) {
  fieldsPainted_++;
  add(editor);
  // Another item took the keyboard in this frame (one painted before this field), or is to.
  if (!requested_) return met_ ? Take::LetGo : Take::No;
  if (!wants(editor, false)) return Take::LetGo;
  requested_ = false;
  met_ = true;
  return selectAll_ ? Take::SelectAll : Take::CaretAtEnd;
}

Focus::Hold Focus::paintButton(const void* button) {
  add(button);
  // Without a request the button keeps the keyboard it had, unless a request gave it to
  // another item earlier in this frame.
  bool mine = requested_ ? wants(button, true) : !met_ && last_ == button && lastIsButton_;
  if (!mine) return Hold::No;
  bool pressed = !requested_ && activate_;
  met_ = met_ || requested_;
  requested_ = false;
  holder_ = button;
  holderIsButton_ = true;
  return pressed ? Hold::Pressed : Hold::Focused;
}

int Focus::rowWanted(const void* list) const { return requested_ && wantedList_ == list ? wantedRow_ : -1; }

void Focus::beginRow(const void* list, int row) {
  rowList_ = list;
  row_ = row;
}

void Focus::endRow() {
  rowList_ = nullptr;
  row_ = -1;
}

void Focus::skippedRow(const void* list, int row) { order_.push_back({nullptr, list, row}); }

void Focus::endFrame() {
  bool lapsed = std::exchange(requested_, false);
  lastOrder_ = order_;
  last_ = holder_;
  lastIsButton_ = holder_ && holderIsButton_;
  if (holder_) {
    auto it = std::find_if(order_.begin(), order_.end(), [&](const Entry& e) { return e.item == holder_; });
    anchor_ = holder_;
    anchorList_ = it != order_.end() ? it->list : nullptr;
    anchorRow_ = it != order_.end() ? it->row : -1;
    return;
  }
  // The keyboard was asked elsewhere and nothing took it (a page without fields opened), or
  // what had it is no longer shown: Tab starts from the beginning again.
  bool shown = std::any_of(order_.begin(), order_.end(), [&](const Entry& e) { return isAnchor(e); });
  if (lapsed || !shown) {
    anchor_ = nullptr;
    anchorList_ = nullptr;
    anchorRow_ = -1;
  }
}

}  // namespace ui
