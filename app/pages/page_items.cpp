/*
 * Builds the shared label and row widgets of the account and store pages, and wraps labels so that
 * each text drawn is recorded.
 */
#include "app/pages/page_items.h"

namespace app {
namespace {

ui::Widget shownLabel(ui::Label l) {
  return [l = std::move(l)](const ui::Context& g) {
    // Only real drawing records the text; measuring passes, such as tallestPage's, leave the list
    // unchanged.
    if (!g.measuring) shownTexts().push_back(l.text);
    return l.layout(g);
  };
}

}  // namespace

ui::Widget fullWidth(ui::Widget w) {
  return [w = std::move(w)](const ui::Context& g) {
    ui::Constraints c = g.constraints;
    // Raising the minimum to the maximum forces the full width; for example, constraints of 0..400
    // become 400..400.
    c.min.w = c.max.w;
    return w(g.withConstraints(c));
  };
}

ui::Widget cutLabelItem(std::string text) {
  ui::Label l = labelStyle(std::move(text));
  l.maxLines = 1;
  return shownLabel(std::move(l));
}

ui::Widget versionLabelItem(std::string text) {
  ui::Label l = labelStyle(std::move(text), true);
  l.color = kVersionLabelColor;
  return fullWidth(shownLabel(std::move(l)));
}

ui::Dimensions listRow(const ui::Context& gtx, const std::string& text, ui::Clickable& c,
                       const std::string& buttonText) {
  return ui::uniformInset(5).layout(
      gtx, fullWidth([&](const ui::Context& g) {
        ui::Flex row{ui::Axis::Horizontal, ui::Spacing::Between, ui::Alignment::Start};
        // The label takes what the button leaves, so a long name wraps instead of hiding the button.
        return row.layout(g, {flexItem(labelItem(text)), item(buttonItem(c, buttonText))});
      }));
}

}  // namespace app
