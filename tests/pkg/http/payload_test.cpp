/*
 * Checks the XML body that XMLPayload::data() builds from its Content dictionary. The body is a
 * plist on a single line after a fixed XML declaration and DOCTYPE head, with keys sorted by byte
 * order. A string that XML cannot carry makes data() fail. One test parses the output back to
 * confirm it is the same value.
 */
#include <gtest/gtest.h>

#include "pkg/http/payload.h"

namespace {

using plist::PlistValue;

// Every expected body starts with this exact head, including both of its line breaks. No other
// line break follows.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

TEST(XMLPayload, OneLineSortedDictionary) {
  http::XMLPayload p;
  // Filled out of order on purpose.
  p.Content["why"] = "signIn";
  p.Content["rmp"] = "0";
  p.Content["password"] = "secret123456";
  p.Content["guid"] = "AABBCCDDEEFF";
  p.Content["attempt"] = "1";
  p.Content["appleId"] = "a@b.c";
  auto data = p.data();
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_EQ(*data, kHead +
                       "<plist version=\"1.0\"><dict>"
                       "<key>appleId</key><string>a@b.c</string>"
                       "<key>attempt</key><string>1</string>"
                       "<key>guid</key><string>AABBCCDDEEFF</string>"
                       "<key>password</key><string>secret123456</string>"
                       "<key>rmp</key><string>0</string>"
                       "<key>why</key><string>signIn</string>"
                       "</dict></plist>");
}

TEST(XMLPayload, IntegersEmptyStringsEscapingAndByteOrder) {
  http::XMLPayload p(PlistValue::Dict{
      {"salableAdamId", int64_t{42}},
      {"creditDisplay", ""},
      {"neg", int64_t{-3}},
      {"Zed", "a<b&c>d\"e'f\r\n\tg"},
      {"\xc3\xa9t\xc3\xa9", "\xe4\xb8\xad"},
  });
  // Only <, & and > are escaped and a carriage return becomes &#13;. Quotes, apostrophes, line
  // feeds and tabs are written unchanged. An empty string still gets an opening and a closing tag.
  auto data = p.data();
  ASSERT_TRUE(data) << data.error().text();
  // Upper case before lower case, multi-byte UTF-8 after ASCII: plain byte order.
  EXPECT_EQ(*data, kHead +
                       "<plist version=\"1.0\"><dict>"
                       "<key>Zed</key><string>a&lt;b&amp;c&gt;d\"e'f&#13;\n\tg</string>"
                       "<key>creditDisplay</key><string></string>"
                       "<key>neg</key><integer>-3</integer>"
                       "<key>salableAdamId</key><integer>42</integer>"
                       "<key>\xc3\xa9t\xc3\xa9</key><string>\xe4\xb8\xad</string>"
                       "</dict></plist>");
}

TEST(XMLPayload, ReadsBackAsTheSameValue) {
  PlistValue::Dict content{
      {"s", "x & <y>\r"},
      {"n", int64_t{-9}},
      {"b", true},
      {"d", PlistValue::Bytes{1, 2, 3, 4}},
      {"list", PlistValue::Array{"a", int64_t{2}}},
      {"inner", PlistValue::Dict{{"k", "v"}}},
      {"r", 0.25},
  };
  auto data = http::XMLPayload(content).data();
  ASSERT_TRUE(data);
  // Reading the body back with parsePlist and comparing it to the source covers booleans, data,
  // reals, nested arrays and dictionaries, not only strings and integers.
  auto back = plist::parsePlist(*data);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, PlistValue(content));
}

TEST(XMLPayload, UnwritableTextFails) {
  struct Case {
    PlistValue::Dict content;
    std::string want;
  } cases[] = {
      {{{"k", std::string("bell\x07")}},
       "failed to encode plist: key \"k\": string holds the control character 0x7, which XML cannot carry"},
      {{{"k", std::string("\xc3(")}}, "failed to encode plist: key \"k\": string is not valid UTF-8"},
      {{{std::string("bad\x01key"), "v"}},
       "failed to encode plist: string holds the control character 0x1, which XML cannot carry"},
  };
  // A bad value puts its key in front of the message, while a bad key gives no key prefix. '('
  // cannot continue the multi-byte sequence that 0xc3 starts, so that string is invalid UTF-8.
  for (const auto& c : cases) {
    auto data = http::XMLPayload(c.content).data();
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().text(), c.want);
  }
}

}  // namespace
