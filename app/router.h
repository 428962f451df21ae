// The window and its loop on the main thread: every frame shows the message page, the busy
// page or the current page (pages.h), and the start-up job picks the first page.
#pragma once

#include <chrono>

#include "app/account_token.h"
#include "pkg/util/error.h"
#include "ui/context.h"
#include "ui/window.h"

namespace app {

// Made before main; its loop runs on the main thread.
extern ui::Window window;

// One frame: picks the message page, the busy page or the current page and lays it out.
void frame(const ui::Context& gtx);

// Sets busy and starts the start-up delay task, which queues the start-up job after delay.
void beginRun(std::chrono::milliseconds delay = std::chrono::seconds(1));

// The window loop: sets busy, then frames until the window is gone; beginRun once the first
// frame is submitted. The window's error, or nothing when the user closed it.
util::Status run();

// The start-up job: the account restore (account_token.h) with the lookup's deadline, then the
// first page or the message page.
void startupJob(std::chrono::milliseconds lookupDeadline = kStartupLookupDeadline);

}  // namespace app
