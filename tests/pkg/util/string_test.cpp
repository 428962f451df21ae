#include "pkg/util/string.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTest, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(util::toUpper("a4:83:e7:0b:1c:2d"), "A4:83:E7:0B:1C:2D");
  EXPECT_EQ(util::toLower("AbC-\xc3\x84"), "abc-\xc3\x84");  // the UTF-8 bytes stay as they are
}

TEST(StringTest, ReplaceAll) {
  struct Case {
    std::string s, from, to, want;
  };
  for (const Case& c : std::vector<Case>{
           {"a4:83:e7", ":", "", "a483e7"},
           {"aaa", "aa", "b", "ba"},  // left to right, no overlap
           {"abc", "", "x", "abc"},   // an empty pattern changes nothing
           {"", ":", "-", ""},
           {"x", "x", "xx", "xx"},  // the replacement is not scanned again
       }) {
    EXPECT_EQ(util::replaceAll(c.s, c.from, c.to), c.want) << c.s << " / " << c.from;
  }
}

TEST(StringTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(util::split("143441-1,29", "-"), (std::vector<std::string>{"143441", "1,29"}));
  EXPECT_EQ(util::split("", "-"), (std::vector<std::string>{""}));
  EXPECT_EQ(util::split("-a-", "-"), (std::vector<std::string>{"", "a", ""}));
}

TEST(StringTest, Contains) {
  EXPECT_TRUE(util::contains("x: failed to open zip reader: y", "failed to open zip reader"));
  EXPECT_FALSE(util::contains("Unauth", "Unauthorized"));
}

TEST(StringTest, HexLower) {
  const uint8_t bytes[] = {0x00, 0x1a, 0xff};
  EXPECT_EQ(util::hexLower(bytes, 3, ":"), "00:1a:ff");
  EXPECT_EQ(util::hexLower(bytes, 3), "001aff");
  EXPECT_EQ(util::hexLower(bytes, 0, ":"), "");
}

}  // namespace
