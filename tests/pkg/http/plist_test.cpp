/*
 * Checks the property-list reader and writers. parsePlist accepts the XML, binary and old-style
 * text forms. find and the typed accessors give null for a missing key or for a value of another
 * kind. writeBinaryPlist produces a bplist00 stream that reads back equal, and toText renders
 * single values. Damaged input in any form must fail with a non-empty message, and text errors
 * give a line and a column.
 */
#include <gtest/gtest.h>

#include "pkg/http/plist.h"

namespace {

using http::PlistValue;
using namespace std::chrono_literals;

// Builds a date from Unix seconds, so dateOf(1614834367) is the same instant as the XML date
// 2021-03-04T05:06:07Z read below.
PlistValue::Date dateOf(int64_t unixSeconds) { return PlistValue::Date(std::chrono::seconds(unixSeconds)); }

TEST(PlistRead, XmlFormWithEveryKind) {
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>failureType</key><string>a &amp; b</string>
  <key>negative</key><integer>-5000</integer>
  <key>big</key><integer>1234567890123</integer>
  <key>ratio</key><real>1.5</real>
  <key>yes</key><true/>
  <key>blob</key><data>AAEC/w==</data>
  <key>when</key><date>2021-03-04T05:06:07Z</date>
  <key>list</key><array><integer>1</integer><string>two</string></array>
  <key>inner</key><dict><key>k</key><string>v</string></dict>
</dict>
</plist>)";
  auto v = http::parsePlist(xml);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v->find("failureType")->string(), "a & b");
  EXPECT_EQ(v->find("negative")->integer(), -5000);
  EXPECT_EQ(v->find("big")->integer(), 1234567890123);
  EXPECT_EQ(v->find("ratio")->real(), 1.5);
  EXPECT_EQ(v->find("yes")->boolean(), true);
  EXPECT_EQ(*v->find("blob")->data(), (PlistValue::Bytes{0, 1, 2, 255}));
  EXPECT_EQ(v->find("when")->date(), dateOf(1614834367));
  ASSERT_NE(v->find("list")->array(), nullptr);
  EXPECT_EQ(v->find("list")->array()->size(), 2u);
  EXPECT_EQ(*v->find("inner")->find("k")->string(), "v");
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("negative")->string(), nullptr);
}

TEST(PlistRead, BinaryRoundTripKeepsEveryKind) {
  PlistValue::Dict d{
      {"s", "text é"},
      {"i", int64_t{-7}},
      {"max", INT64_MAX},
      {"r", 2.25},
      {"b", false},
      {"data", PlistValue::Bytes{9, 8, 7}},
      {"date", dateOf(1700000000)},
      {"uid", PlistValue::Uid{3}},
      {"list", PlistValue::Array{1, "x", PlistValue::Array{}}},
      {"dict", PlistValue::Dict{{"empty", ""}}},
  };
  // INT64_MAX, a Uid, a non-ASCII string and an empty nested array must all come back unchanged in
  // both kind and value after the write and the read.
  auto bin = http::writeBinaryPlist(PlistValue(d));
  ASSERT_TRUE(bin) << bin.error().text();
  EXPECT_TRUE(bin->starts_with("bplist00"));
  auto back = http::parsePlist(*bin);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, PlistValue(d));
}

TEST(PlistRead, BinaryWriterRejectsInvalidUtf8) {
  auto bin = http::writeBinaryPlist(PlistValue(PlistValue::Dict{{"k", std::string("\xff\xfe")}}));
  ASSERT_FALSE(bin);
  EXPECT_EQ(bin.error().text(), "string is not valid UTF-8");
}

TEST(PlistRead, TextForm) {
  struct Case {
    const char* text;
    PlistValue want;
  } cases[] = {
      {R"({ failureType = "-5000"; customerMessage = "say \"hi\"\n"; })",
       PlistValue::Dict{{"failureType", "-5000"}, {"customerMessage", "say \"hi\"\n"}}},
      {"( a, \"b c\", <0fbd 77>, )", PlistValue::Array{"a", "b c", PlistValue::Bytes{0x0f, 0xbd, 0x77}}},
      {"/* comment */ { n = <*I-12>; r = <*R0.5>; t = <*BY>; f = <*BN>; } // done",
       PlistValue::Dict{{"n", int64_t{-12}}, {"r", 0.5}, {"t", true}, {"f", false}}},
      {"{ d = <*D2001-01-01 01:00:00 +0100>; }", PlistValue::Dict{{"d", dateOf(978307200)}}},
      {R"("\U00e9\u20AC\101")", PlistValue("\xc3\xa9\xe2\x82\xac" "A")},
      {"{ nested = { list = (1, 2); }; }",
       PlistValue::Dict{{"nested", PlistValue::Dict{{"list", PlistValue::Array{"1", "2"}}}}}},
      {"<0fbd>", PlistValue::Bytes{0x0f, 0xbd}},
  };
  for (const auto& c : cases) {
    auto v = http::parsePlist(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, c.want) << c.text << " read as " << v->toText();
  }
}

TEST(PlistRead, DamagedInputsFail) {
  auto bin = http::writeBinaryPlist(PlistValue(PlistValue::Dict{{"key", "a long enough value"}}));
  ASSERT_TRUE(bin);
  // Keeps the bplist00 header but drops the last 12 bytes, so the stream starts like a valid one
  // but cannot be read.
  std::string truncated = bin->substr(0, bin->size() - 12);
  const std::string cases[] = {
      "",
      "<html><body>Service unavailable</body></html>",
      "{ a = b",
      "{ a = b; } trailing",
      "( 1, 2",
      "{ a b; }",
      "<0fb>",
      "\"unterminated",
      "bplist00 not really",
      truncated,
      "{ n = <*Iabc>; }",
  };
  // The cases are empty input, HTML, unclosed or trailing text, a missing '=', an odd number of
  // hex digits, a bare magic header, the truncated stream and a non-numeric <*I> value. Each one
  // must be refused with a reason.
  for (const auto& c : cases) {
    auto v = http::parsePlist(c);
    EXPECT_FALSE(v) << "accepted: " << c;
    if (!v) {
      EXPECT_FALSE(v.error().text().empty());
    }
  }
}

TEST(PlistRead, TextErrorsNameThePlace) {
  // Lines and columns count from 1, so the ';' after "c = " on the third line is at column 7.
  auto v = http::parsePlist("{\n  a = b;\n  c = ;\n}");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(), "invalid text property list at line 3, column 7: unexpected character");
}

TEST(PlistText, TextFormOfValues) {
  struct Case {
    PlistValue v;
    std::string want;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {int64_t{-42}, "-42"},
      {int64_t{840000000}, "840000000"},
      {0.1, "0.1"},
      {true, "true"},
      {dateOf(1614834367) + 500ms, "2021-03-04T05:06:07.5Z"},
      {PlistValue::Bytes{0xab, 0x01}, "ab01"},
      {PlistValue::Array{1, "a"}, "(1, \"a\")"},
  };
  // Strings print bare at the top level but quoted inside an array. Data prints as lower-case hex
  // without brackets, and a date keeps a half second as .5.
  for (const auto& c : cases) EXPECT_EQ(c.v.toText(), c.want);
}

}  // namespace
