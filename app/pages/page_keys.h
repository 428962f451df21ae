// The keys of the pages: Return in a page's field presses the page's button, the keyboard
// goes to a page's first field when the page shows, and when a job's message closes, back to
// what had it when the job started (to the first empty field, if one is empty), and the
// window is never smaller than the pages need. The toolkit does the rest: Tab through fields
// and buttons, Space and Return on a button (ui/focus.h).
#pragma once

#include <initializer_list>

#include "ui/clickable.h"
#include "ui/context.h"
#include "ui/editor.h"

namespace app {

// A page's fields, all of them required, in order, and its main button, from the page's
// action: Return (or the keypad's Enter) while one of the fields has the keyboard is a click
// of button, handled with the button's own clicks. In the frame in which the page shows again
// after a message ("You forgot something"), its first empty field takes the keyboard.
void fieldKeys(const ui::Context& gtx, ui::Clickable& button, std::initializer_list<const ui::Editor*> fields);

// Called with the page that the frame shows ("busy" and "error" included), before its
// action: when it is another page than the last frame's, its first field takes the keyboard;
// but when a message closes over the page that its job started from, the field or button
// that had the keyboard as the job started takes it again, a field with its text selected
// (nothing, when nothing had it). What had it is noted as a page gives way to the busy page
// or a message.
void keyboardFollowsPage(const ui::Context& gtx, const std::string& page);

// The smallest window, in the frame's pixels, in which every named page shows whole with its
// fixed texts: at least half the initial width, widened while the tallest page would not
// fit the initial height; as tall as the tallest page at that width. The initial size counts
// as no larger than room, the room the window has (in the same pixels): where even a window
// as wide as that cannot hold the tallest page, the result is taller than room.
ui::Size pagesMinimumSize(const ui::Context& gtx, ui::Size initialDp, ui::Size room);

}  // namespace app
