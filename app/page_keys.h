// The keys of the pages: Return in a page's field presses the page's button, the keyboard
// goes to a page's first field when the page shows, and the window is never smaller than
// the pages need.
#pragma once

#include <initializer_list>

#include "ui/clickable.h"
#include "ui/context.h"
#include "ui/editor.h"

namespace app {

// Return (or the keypad's Enter) while one of fields has the keyboard: a click of button,
// handled with the button's own clicks.
void returnPresses(const ui::Context& gtx, ui::Clickable& button, std::initializer_list<const ui::Editor*> fields);

// Called with the page that the frame shows ("busy" and "error" included): when it is
// another page than the last frame's, its first field takes the keyboard.
void keyboardFollowsPage(const ui::Context& gtx, const std::string& page);

// The smallest window, in the frame's pixels, in which every named page shows whole with its
// fixed texts: at least half the initial width, widened while the tallest page would not
// fit the initial height; as tall as the tallest page at that width.
ui::Size pagesMinimumSize(const ui::Context& gtx, ui::Size initialDp);

}  // namespace app
