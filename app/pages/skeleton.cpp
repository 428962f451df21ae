/*
 * Builds the page skeletons and the item widgets that the page layouts share. Each item style
 * wraps a toolkit widget in a lambda that, outside measuring passes, appends its text, hint or
 * title to shownTexts before laying out, so the list holds what the frame painted. titledPage
 * stacks the title bar, the card and any afterCard items vertically; plainPage puts the card alone
 * in a horizontal row. Both draw the card through cardWithColumn, with the margin outside it and
 * the inset inside it.
 */
#include "app/pages/skeleton.h"

#include "app/pages/widgets.h"
#include "ui/button.h"
#include "ui/card.h"

namespace app {

std::vector<std::string>& shownTexts() {
  // A function-local static, so the vector exists before any page lays out; the router clears it
  // at the start of each frame.
  static std::vector<std::string> texts;
  return texts;
}

namespace {

void noteShown(const ui::Context& gtx, const std::string& text) {
  // Measuring passes are skipped, so a page that is measured and then painted in one frame lists
  // each of its texts once.
  if (!gtx.measuring) shownTexts().push_back(text);
}

ui::Dimensions cardWithColumn(const ui::Context& gtx, const std::vector<ui::FlexChild>& items, Column column) {
  return ui::uniformInset(kMargin).layout(gtx, [&](const ui::Context& g) {
    return ui::card(theme).layout(g, [&](const ui::Context& g) {
      return ui::uniformInset(kMargin).layout(g, [&](const ui::Context& g) {
        // Spacing::End leaves the column's spare height after the items; the alignment either
        // centres them across the card's width or keeps them at the left.
        ui::Flex col{ui::Axis::Vertical, ui::Spacing::End,
                     column == Column::Centred ? ui::Alignment::Middle : ui::Alignment::Start};
        return col.layout(g, items);
      });
    });
  });
}

}  // namespace

ui::FlexChild item(ui::Widget w) { return ui::rigid(std::move(w)); }

ui::FlexChild flexItem(ui::Widget w, float weight) { return ui::flexed(weight, std::move(w)); }

ui::FlexChild gap(float dp) {
  // A spacer of zero width and dp height, so a gap adds height only.
  return ui::rigid([dp](const ui::Context& g) { return ui::Spacer{0, dp}.layout(g); });
}

ui::Label labelStyle(std::string text, bool centred) {
  ui::Label l = ui::label(theme, theme.textSize, std::move(text));
  // Only the alignment changes here; the size and colour are the theme's.
  if (centred) l.alignment = ui::TextAlign::Middle;
  return l;
}

ui::Widget labelItem(std::string text, bool centred) {
  // The label is built once, when the item is made, and the lambda owns it, so every layout of the
  // item reuses the same label.
  return [l = labelStyle(std::move(text), centred)](const ui::Context& g) {
    noteShown(g, l.text);
    return l.layout(g);
  };
}

ui::Widget noteItem(std::string text) {
  ui::Label l = labelStyle(std::move(text), true);
  l.color = kNoteColor;
  return [l](const ui::Context& g) {
    noteShown(g, l.text);
    return l.layout(g);
  };
}

ui::Widget buttonItem(ui::Clickable& c, std::string text) {
  return [b = ui::button(theme, c, std::move(text))](const ui::Context& g) {
    noteShown(g, b.text);
    return b.layout(g);
  };
}

ui::Widget fieldItem(ui::Editor& e, std::string hint) {
  return [s = ui::editor(theme, e, std::move(hint))](const ui::Context& g) {
    // A field notes its hint, not its typed text, so shownTexts never depends on what the user has
    // entered.
    noteShown(g, s.hint);
    return s.layout(g);
  };
}

ui::Dimensions titledPage(const ui::Context& gtx, ui::AppBar& bar, std::string_view title, bool back,
                          const std::vector<ui::FlexChild>& items, const std::vector<ui::FlexChild>& afterCard,
                          Column column) {
  ui::fill(gtx, kPageBackground);
  // The icon is set on every call, so a call with back false clears an icon that an earlier frame
  // set.
  bar.setNavigationIcon(back ? &backIcon : nullptr);
  std::vector<ui::FlexChild> stack;
  // These lambdas capture bar, title, items and column by reference, which holds because the Flex
  // below runs them before titledPage returns.
  stack.push_back(item([&](const ui::Context& g) {
    // The title is noted here because the bar draws it itself, not through noteShown.
    if (!g.measuring) shownTexts().emplace_back(title);
    return bar.layout(g, theme, title);
  }));
  stack.push_back(item([&](const ui::Context& g) { return cardWithColumn(g, items, column); }));
  // The afterCard items join the same vertical stack, below the card's margin.
  stack.insert(stack.end(), afterCard.begin(), afterCard.end());
  return ui::Flex{ui::Axis::Vertical}.layout(gtx, stack);
}

ui::Dimensions plainPage(const ui::Context& gtx, const std::vector<ui::FlexChild>& items) {
  ui::fill(gtx, kPageBackground);
  // A horizontal row with the card as its only rigid item, so the card keeps its natural size
  // instead of being stretched.
  return ui::Flex{ui::Axis::Horizontal}.layout(
      gtx, {item([&](const ui::Context& g) { return cardWithColumn(g, items, Column::Start); })});
}

}  // namespace app
