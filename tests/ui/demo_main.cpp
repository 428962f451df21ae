// A demo of the toolkit: opens a window named "Wendlecroft" and shows the widgets (the
// toolkit e2e test drives it).
#include <cstdio>
#include <string>
#include <variant>

#include "ui/app_bar.h"
#include "ui/back_icon.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/editor.h"
#include "ui/label.h"
#include "ui/layout.h"
#include "ui/window.h"

int main() {
  // When the icon data fails to decode, the demo prints the error and ends before any window is
  // made.
  auto icon = ui::Icon::fromIconVG(ui::backIconData());
  if (!icon) {
    std::fprintf(stderr, "%s\n", icon.error().text().c_str());
    return 0;
  }
  ui::Theme theme;
  ui::Window window;
  window.setTitle("Wendlecroft");
  ui::AppBar bar("back");
  // The bar keeps a pointer to icon, which lives in main's scope for the whole event loop, so the
  // pointer stays valid while the bar uses it.
  bar.setNavigationIcon(&*icon);
  ui::Editor name("name"), secret("secret", '*');
  ui::Clickable press("press");
  ui::List list;
  int presses = 0;
  // Lists the fixed strings the layout below draws; "Pressed " and "Row " are the constant
  // prefixes of the counting labels.
  window.setFixedTexts(util::NewOperatingSystem(), {"Widgets", "Name", "Secret", "Press", "Pressed ", "Row "});

  ui::Ops ops;
  // The loop never breaks: the process ends only through exitProcess when the window is destroyed.
  for (;;) {
    ui::Event e = window.nextEvent();
    if (auto* d = std::get_if<ui::DestroyEvent>(&e)) {
      if (d->err) {
        std::fprintf(stderr, "%s\n", d->err.text().c_str());
        ui::exitProcess(1);
      }
      ui::exitProcess(0);
    }
    // Any event that is not a destroy event must be a frame event; std::get throws
    // bad_variant_access otherwise. The clicks are drained before layout, so the "Pressed" label
    // drawn in this same frame already counts them, and the back button resets the count to 0.
    auto& fe = std::get<ui::FrameEvent>(e);
    ui::Context gtx = ui::newContext(ops, fe);
    while (press.clicked()) presses++;
    while (bar.navigationClicked()) presses = 0;

    ui::fill(gtx, {240, 242, 245, 255});
    // item makes a child rigid, taking only the space it asks for. gap wraps a Spacer of dp height
    // as such a child.
    auto item = [&](ui::Widget w) { return ui::rigid(std::move(w)); };
    auto gap = [&](float dp) { return item([dp](const ui::Context& g) { return ui::Spacer{0, dp}.layout(g); }); };
    // The app bar keeps its own height, and the flexed child with weight 1 takes the rest of the
    // window.
    ui::Flex{ui::Axis::Vertical}.layout(
        gtx,
        {
            item([&](const ui::Context& g) { return bar.layout(g, theme, "Widgets"); }),
            ui::flexed(
                1,
                [&](const ui::Context& g) {
                  return ui::uniformInset(15).layout(g, [&](const ui::Context& g) {
                    return ui::card(theme).layout(g, [&](const ui::Context& g) {
                      return ui::uniformInset(15).layout(g, [&](const ui::Context& g) {
                        // Inside the card, the rows are centred across and spaced toward the end.
                        // The flexed list at the bottom takes whatever height the rigid rows
                        // leave.
                        return ui::Flex{ui::Axis::Vertical, ui::Spacing::End, ui::Alignment::Middle}.layout(
                            g,
                            {
                                item([&](const ui::Context& g) { return ui::editor(theme, name, "Name").layout(g); }),
                                gap(30),
                                item([&](const ui::Context& g) {
                                  return ui::editor(theme, secret, "Secret").layout(g);
                                }),
                                gap(30),
                                item([&](const ui::Context& g) { return ui::button(theme, press, "Press").layout(g); }),
                                gap(30),
                                item([&](const ui::Context& g) {
                                  // The label is rebuilt each frame from presses, so it always
                                  // shows the count after this frame's clicks.
                                  auto l = ui::label(theme, theme.textSize, "Pressed " + std::to_string(presses));
                                  l.alignment = ui::TextAlign::Middle;
                                  return l.layout(g);
                                }),
                                gap(30),
                                ui::flexed(1,
                                           [&](const ui::Context& g) {
                                             // Twenty rows; i counts from 0, so the rows read Row
                                             // 1 to Row 20.
                                             return list.layout(g, 20, [&](const ui::Context& g, int i) {
                                               return ui::uniformInset(5).layout(g, [&](const ui::Context& g) {
                                                 return ui::label(theme, theme.textSize, "Row " + std::to_string(i + 1))
                                                     .layout(g);
                                               });
                                             });
                                           }),
                            });
                      });
                    });
                  });
                }),
        });
    // Hands the ops recorded while laying out this frame to the frame event.
    fe.submit(ops);
  }
}
