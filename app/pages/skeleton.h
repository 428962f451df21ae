// The page skeleton and the item styles that every page's layout uses.
//
//   titledPage(gtx, bar, title, back, {fieldItem(e, hint), gap(30), buttonItem(c, text)});
//
// A named page: the background, the title bar across the width, then the card in a 15 dp
// margin with a 15 dp inset around a column of items (centred by default). The busy and
// message pages use plainPage: the margin and card as the only item of a row, no title bar.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/app_bar.h"
#include "ui/clickable.h"
#include "ui/editor.h"
#include "ui/label.h"
#include "ui/layout.h"

namespace app {

inline constexpr ui::Color kPageBackground{240, 242, 245, 255};
inline constexpr ui::Color kNoteColor{192, 64, 64, 255};
inline constexpr float kMargin = 15;  // dp, around the card and inside it
inline constexpr float kGap = 30;     // dp, the usual gap between items

// ---- items of a page's column ----

ui::FlexChild item(ui::Widget w);                        // at its natural size
ui::FlexChild flexItem(ui::Widget w, float weight = 1);  // takes the room the others leave
ui::FlexChild gap(float dp = kGap);                      // a fixed vertical empty space

// ---- item styles ----

// Base text size, foreground colour, no line limit.
ui::Label labelStyle(std::string text, bool centred = false);
ui::Widget labelItem(std::string text, bool centred = false);
// A centred label in the note colour.
ui::Widget noteItem(std::string text);
// Black with white text at 14 sp, 4 dp corners, 10/12 dp text inset.
ui::Widget buttonItem(ui::Clickable& c, std::string text);
// A single-line editor with its hint; masked when the editor has a mask.
ui::Widget fieldItem(ui::Editor& e, std::string hint);

// ---- skeletons ----

enum class Column { Centred, Start };

// A page with a title bar. With back set the bar shows backIcon and its navigation button is
// the back button; afterCard items follow the card's margin in the page's vertical stack.
ui::Dimensions titledPage(const ui::Context& gtx, ui::AppBar& bar, std::string_view title, bool back,
                          const std::vector<ui::FlexChild>& items, const std::vector<ui::FlexChild>& afterCard = {},
                          Column column = Column::Centred);

// The busy and message pages: no title bar; the card's column keeps its items at the left.
ui::Dimensions plainPage(const ui::Context& gtx, const std::vector<ui::FlexChild>& items);

// The texts laid out (painted) in the current frame, in order: titles, labels, notes, button
// texts and field hints. Window task only; the router clears it at every frame.
std::vector<std::string>& shownTexts();

}  // namespace app
