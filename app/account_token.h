// The backend account token kept between runs: sealed under the machine's identifier and the
// token label into the token file (token_file.h) once a sign-in gave it, opened at start and
// looked up with the backend.
#pragma once

#include <chrono>
#include <string>

#include "pkg/util/error.h"

namespace app {

// The account restore of the start-up job (worker only): makes the backend client, opens the
// token file and looks the account up; writes accountToken and currentUser of the page state.
// A token file that cannot be read (not a regular file, larger than its limit, not openable)
// is moved aside, one whose token the backend refuses is removed: either way the user signs in
// again. The lookup waits lookupDeadline for its answer, longer than other calls, so that a
// slow backend is heard; one that no answer ended (the deadline passed: the backend is not
// reached, or said nothing) is made again after a short pause, until the backend answers.
util::Status restoreAccount(std::chrono::milliseconds lookupDeadline);

// The start-up lookup's deadline.
inline constexpr std::chrono::milliseconds kStartupLookupDeadline = std::chrono::minutes(3);

// Seals accountToken and writes it as the token file (worker only).
util::Status keepAccountToken(const std::string& accountToken);

}  // namespace app
