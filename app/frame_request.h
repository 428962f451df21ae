// The request for a new frame: what pages, clicks and jobs call once they changed the page
// state, without depending on the window and its loop (router.h).
#pragma once

namespace app {

// Any thread: the window draws again soon.
void requestFrame();

}  // namespace app
