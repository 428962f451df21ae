// The URL opener: hands an address to the desktop's default browser.
#pragma once

#include <functional>
#include <string>

#include "pkg/util/error.h"

namespace app {

// Starts "xdg-open <url>" (found on PATH, started with an argument vector, no shell, its
// input from and its output to /dev/null) and returns once it runs: xdg-open may run the
// browser in the foreground for as long as the user keeps it open, so nothing waits for it.
// An error when it cannot be started. A thread of its own reaps it; when it ends with a
// non-zero status or a signal, that failure goes to onFailure (from that thread) if given.
util::Status openURL(const std::string& url, std::function<void(const util::Error&)> onFailure = nullptr);

}  // namespace app
