// Items of the account, VIP chat and store pages beyond the skeleton's styles: rows across
// the full width, a one-line label cut with "...", the grey version label and list rows.
#pragma once

#include <string>

#include "app/pages/skeleton.h"
#include "ui/layout.h"

namespace app {

inline constexpr ui::Color kVersionLabelColor{145, 145, 145, 255};

// Lays w out as wide as its room allows.
ui::Widget fullWidth(ui::Widget w);
// A label at the base text size, text at the start, one line at most, cut with "..." at its end.
ui::Widget cutLabelItem(std::string text);
// A label in the version label's grey, across the full width, text centred.
ui::Widget versionLabelItem(std::string text);
// A list row: an inset of 5 dp around a label (at the start) and a button, free width between
// them, both aligned to the top.
ui::Dimensions listRow(const ui::Context& gtx, const std::string& text, ui::Clickable& c,
                       const std::string& buttonText);

}  // namespace app
