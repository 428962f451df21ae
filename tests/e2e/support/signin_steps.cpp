/*
 * Signs in through the application's two sign-in pages. It types the address, asks for a code,
 * takes the code from mailedCode, enters it, and then waits for the account page and its "start"
 * button. The first failing step's result is returned.
 */
#include "tests/e2e/support/signin_steps.h"

namespace e2e {

::testing::AssertionResult signInByCode(Driver& d, const std::string& email,
                                        const std::function<std::optional<std::string>()>& mailedCode) {
  if (auto r = d.typeInto("signinsendcode", "email", email); !r) return r;
  if (auto r = d.click("signinsendcode", "getcode"); !r) return r;
  auto code = mailedCode();
  if (!code) return ::testing::AssertionFailure() << "no code was mailed to " << email;
  Rect field;
  if (auto r = d.widget("signin", "code", &field); !r) return r;
  Image page;
  if (auto r = d.screenshot("signin", "signin", &page); !r) return r;
  // Marked before typing the code, so only an account page line reported after it counts.
  size_t before = d.mark();
  if (auto r = d.typeInto("signin", "code", *code); !r) return r;
  if (auto r = d.click("signin", "signin"); !r) return r;
  if (auto r = d.waitPage("account", before); !r) return r;
  Rect start;
  return d.widget("account", "start", &start);
}

}  // namespace e2e
