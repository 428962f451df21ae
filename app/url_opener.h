// The URL opener: hands an address to the desktop's default browser.
#pragma once

#include <string>

#include "pkg/util/error.h"

namespace app {

// Runs "xdg-open <url>" (found on PATH, started with an argument vector, no shell) and waits
// for it. An error when it cannot be started or ends with a non-zero status.
util::Status openURL(const std::string& url);

}  // namespace app
