// The backend sign-in as a user does it: the e-mail address on "signinsendcode", "Get Code",
// the mailed code on "signin", "Signin", until the account page shows its buttons. The
// code page is kept as the screenshot "signin".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/e2e/support/driver.h"

namespace e2e {

// mailedCode waits for the code that the fake backend e-mailed after "Get Code".
::testing::AssertionResult signInByCode(Driver& d, const std::string& email,
                                        const std::function<std::optional<std::string>()>& mailedCode);

}  // namespace e2e
