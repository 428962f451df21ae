/*
 * Forwards each frame request to the window declared in router.h.
 */
#include "app/frame_request.h"

#include "app/router.h"

namespace app {

void requestFrame() { window.requestFrame(); }

}  // namespace app
