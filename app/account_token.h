// The backend account token kept between runs: sealed under the machine's identifier and the
// token label into the token file (token_file.h) once a sign-in gave it, opened at start and
// looked up with the backend.
#pragma once

#include <string>

#include "pkg/util/error.h"

namespace app {

// The account restore of the start-up job (worker only): makes the backend client, opens the
// token file and looks the account up; writes accountToken and currentUser of the page state.
// A token file that cannot be read (not a regular file, larger than its limit, not openable)
// is moved aside, one whose token the backend refuses is removed: either way the user signs in
// again. A lookup that no answer ended (the call's deadline passed) is made again after a short
// pause, until the backend answers.
util::Status restoreAccount();

// Seals accountToken and writes it as the token file (worker only).
util::Status keepAccountToken(const std::string& accountToken);

}  // namespace app
