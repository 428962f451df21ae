/*
 * Tests util's error values: errorf with %w embeds a cause's text where the verb stands and
 * records that cause, and util::is walks the chain of causes by identity rather than by text.
 * makeOpaque keeps the wrapped text and attaches metadata, but the walk stops at it, so causes
 * inside it are no longer found while the opaque error itself still is.
 */
#include "pkg/util/error.h"

#include <gtest/gtest.h>

namespace {

using util::Error;

// The walk goes one way only: the outer error finds every cause below it, but a cause never
// matches the errors that wrap it.
TEST(ErrorTest, WrapPutsCauseTextAtW) {
  Error base = util::newError("The specified item could not be found in the keyring");
  Error item = util::errorf("failed to get item: %w", base);
  Error acct = util::errorf("failed to get account: %w", item);
  EXPECT_EQ(acct.text(),
            "failed to get account: failed to get item: The specified item could not be found in the keyring");
  EXPECT_TRUE(util::is(acct, base));
  EXPECT_TRUE(util::is(acct, item));
  EXPECT_FALSE(util::is(base, acct));
}

// Identity belongs to each newError call, so equal text alone never matches, even through a
// wrapper.
TEST(ErrorTest, SameTextIsNotSameError) {
  Error a = util::newError("license is required");
  Error b = util::newError("license is required");
  EXPECT_FALSE(util::is(a, b));
  EXPECT_FALSE(util::is(util::errorf("x: %w", b), a));
}

TEST(ErrorTest, OpaqueStopsIdentityWalk) {
  Error sentinel = util::newError("password token is expired");
  // The sentinel's text survives in the opaque error, but is can no longer reach the sentinel
  // through it.
  Error opaque = Error::makeOpaque(util::errorf("ctx: %w", sentinel), std::any(42));
  EXPECT_EQ(opaque.text(), "ctx: password token is expired");
  EXPECT_FALSE(util::is(opaque, sentinel));
  EXPECT_FALSE(util::is(util::errorf("outer: %w", opaque), sentinel));
  EXPECT_TRUE(util::is(util::errorf("outer: %w", opaque), opaque));
  ASSERT_NE(opaque.metadata(), nullptr);
  EXPECT_EQ(std::any_cast<int>(*opaque.metadata()), 42);
}

// %w formats as the cause's text, %q quotes and escapes, %% is a literal percent, %x hex-encodes
// each byte of a string, and a verb with no argument yields a marker instead of failing.
TEST(ErrorTest, FormatVerbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {util::sprintf("failed to purchase item with param '%s': %w", "STDQ", util::newError("x")),
       "failed to purchase item with param 'STDQ': x"},
      {util::sprintf("%d-%d", 7, static_cast<uint64_t>(9)), "7-9"},
      {util::sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {util::sprintf("100%% %s", "done"), "100% done"},
      {util::sprintf("%x", std::string("\x01\xff")), "01ff"},
      {util::sprintf("%s"), "%!s(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Other verbs format their arguments, but only %w records a cause.
TEST(ErrorTest, ErrorfWithoutWHasNoCause) {
  Error base = util::newError("inner");
  Error e = util::errorf("outer %s", "x");
  EXPECT_FALSE(e.cause());
  EXPECT_EQ(e.text(), "outer x");
  EXPECT_FALSE(util::is(e, base));
}

}  // namespace
