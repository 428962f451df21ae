/*
 * Checks how http::parseSetCookie reads Set-Cookie lines and how http::parseCookieDate reads
 * cookie dates. Each case feeds in one text and compares the fields or the Unix second that come
 * back. An empty result stands for a refusal.
 */
#include <gtest/gtest.h>

#include <optional>

#include "pkg/http/cookie.h"

namespace {

using Clock = std::chrono::system_clock;

// Dereferences without a check, so callers must first assert that the optional holds a time.
int64_t unixOf(std::optional<Clock::time_point> t) { return Clock::to_time_t(*t); }

TEST(ParseSetCookie, AttributesAndRejects) {
  auto c = http::parseSetCookie(
      "mz_at0=AAA\"x; Domain=.Store.Test; Path=/WebObjects; Expires=Wed, 21 Oct 2037 07:28:00 GMT; "
      "Max-Age=60; Secure; HttpOnly; SameSite=Lax; Unknown=1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name, "mz_at0");
  EXPECT_EQ(c->Value, "AAA\"x");
  // The domain comes back lowercased and without its leading dot, and the unknown attribute is
  // skipped rather than failing the whole line.
  EXPECT_EQ(c->Domain, "store.test");
  EXPECT_EQ(c->Path, "/WebObjects");
  EXPECT_EQ(unixOf(c->Expires), 2139722880);
  EXPECT_EQ(c->MaxAge, 60);
  EXPECT_TRUE(c->Secure);
  EXPECT_TRUE(c->HttpOnly);
  EXPECT_EQ(c->SameSite, "Lax");

  auto quoted = http::parseSetCookie("a=\"quoted value\"");
  ASSERT_TRUE(quoted);
  // The surrounding double quotes are stripped, while a quote inside a value, as in the first
  // case, stays.
  EXPECT_EQ(quoted->Value, "quoted value");
  EXPECT_FALSE(quoted->MaxAge);
  EXPECT_FALSE(quoted->Expires);

  auto badAge = http::parseSetCookie("a=b; Max-Age=12x");
  ASSERT_TRUE(badAge);
  // A Max-Age that is not all digits leaves MaxAge unset but keeps the cookie; a negative one is
  // kept as given.
  EXPECT_FALSE(badAge->MaxAge);
  auto negAge = http::parseSetCookie("a=b; Max-Age=-1");
  ASSERT_TRUE(negAge);
  EXPECT_EQ(negAge->MaxAge, -1);

  // Refused lines: no equals sign, an empty name, a space in the name, and a control byte in the
  // value.
  for (const char* bad : {"novalue", "=v", "bad name=v", "a=b\x01"}) EXPECT_FALSE(http::parseSetCookie(bad)) << bad;
}

// Two-digit years count from 2000 here, so 37 and 69 both land in this century. Dates past either
// end of the clock clamp rather than fail, while day 32, hour 25, a missing time and the year 1600
// are refused.
TEST(ParseCookieDate, FormsOfRfc6265) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;  // none: not a date
  } cases[] = {
      {"Wed, 21 Oct 2037 07:28:00 GMT", 2139722880},
      {"Wednesday, 21-Oct-37 07:28:00 GMT", 2139722880},
      {"Wed Oct 21 07:28:00 2037", 2139722880},
      {"21 oct 2037 07:28:00", 2139722880},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Mon, 01 Jan 69 00:00:00 GMT", 3124224000},
      // Past what the clock holds (2262-04-11T23:47:16Z): its latest second.
      {"Fri, 31 Dec 9999 23:59:59 GMT", 9223372036},
      {"Sat, 12 Apr 2262 00:00:00 GMT", 9223372036},
      // Before it (1677-09-21T00:12:44Z), from 1601 on: its earliest second.
      {"Sat, 01 Jan 1650 00:00:00 GMT", -9223372036},
      {"Mon, 01 Jan 1601 00:00:00 GMT", -9223372036},
      {"Tue, 21 Sep 1677 00:12:43 GMT", -9223372036},
      {"Sun, 31 Dec 1600 23:59:59 GMT", std::nullopt},
      {"Wed, 32 Oct 2037 07:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2037 25:28:00 GMT", std::nullopt},
      {"Wed, 21 Oct 2037", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = http::parseCookieDate(c.text);
    if (!c.want) {
      EXPECT_FALSE(t) << c.text;
    } else {
      ASSERT_TRUE(t) << c.text;
      // Compared in whole seconds, since unixOf goes through time_t.
      EXPECT_EQ(unixOf(t), *c.want) << c.text;
    }
  }
}

}  // namespace
