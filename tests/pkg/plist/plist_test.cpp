#include <gtest/gtest.h>
#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/plist/plist.h"
#include "tests/support/binary_plist.h"

namespace {

using plist::PlistValue;
using namespace std::chrono_literals;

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
  auto v = plist::parsePlist(xml);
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
  auto bin = plist::writeBinaryPlist(PlistValue(d));
  ASSERT_TRUE(bin) << bin.error().text();
  EXPECT_TRUE(bin->starts_with("bplist00"));
  auto back = plist::parsePlist(*bin);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, PlistValue(d));
}

TEST(PlistRead, LongBinaryArraysAndDictionariesReadWhole) {
  // libplist hands out the i-th element of a binary array by walking i nodes: read by index,
  // a list of a million integers took about 20 minutes.
  PlistValue::Array list;
  for (int64_t i = 0; i < 1000000; ++i) list.emplace_back((i * 7919) % 1000003);
  PlistValue::Dict dict;
  for (int i = 0; i < 100000; ++i) dict.emplace("key" + std::to_string(i), i);
  PlistValue value;
  value.dict()->emplace("list", std::move(list));
  value.dict()->emplace("dict", std::move(dict));
  auto bin = plist::writeBinaryPlist(value);
  ASSERT_TRUE(bin) << bin.error().text();
  auto back = plist::parsePlist(*bin);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_NE(back->find("list"), nullptr);
  ASSERT_EQ(back->find("list")->array()->size(), 1000000u);
  EXPECT_EQ(back->find("list")->array()->back(), value.find("list")->array()->back());
  EXPECT_TRUE(*back == value);
}

TEST(PlistRead, BinaryWriterRejectsInvalidUtf8) {
  auto bin = plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{"k", std::string("\xff\xfe")}}));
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
      {R"("\U00e9\u20AC\101")", PlistValue("\xc3\xa9\xe2\x82\xac"
                                           "A")},
      {"{ nested = { list = (1, 2); }; }",
       PlistValue::Dict{{"nested", PlistValue::Dict{{"list", PlistValue::Array{"1", "2"}}}}}},
      {"<0fbd>", PlistValue::Bytes{0x0f, 0xbd}},
  };
  for (const auto& c : cases) {
    auto v = plist::parsePlist(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(*v, c.want) << c.text << " read as " << v->toText();
  }
}

TEST(PlistRead, DamagedInputsFail) {
  auto bin = plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{"key", "a long enough value"}}));
  ASSERT_TRUE(bin);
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
  for (const auto& c : cases) {
    auto v = plist::parsePlist(c);
    EXPECT_FALSE(v) << "accepted: " << c;
    if (!v) {
      EXPECT_FALSE(v.error().text().empty());
    }
  }
}

TEST(PlistRead, TextErrorsNameThePlace) {
  auto v = plist::parsePlist("{\n  a = b;\n  c = ;\n}");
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
  for (const auto& c : cases) EXPECT_EQ(c.v.toText(), c.want);
}

// ---- hostile lists ----

using testsupport::bigEndian;
using testsupport::binaryPlist;
using testsupport::ref;

// Arrays nested levels deep, the innermost empty.
std::string deepBinary(size_t levels) {
  std::vector<std::string> objects;
  for (size_t i = 0; i + 1 < levels; ++i) objects.push_back("\xA1" + ref(static_cast<uint32_t>(i + 1)));
  objects.push_back("\xA0");
  return binaryPlist(objects);
}

std::string deepXml(size_t levels, const std::string& open = "<array>", const std::string& close = "</array>") {
  std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (size_t i = 0; i < levels; ++i) out += open;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out + "</plist>";
}

size_t depthOf(const PlistValue& v) {
  size_t d = 0;
  for (const PlistValue* p = &v; p->array(); p = &p->array()->front(), ++d)
    if (p->array()->empty()) return d + 1;
  return d;
}

TEST(PlistHostile, Utf16NulIsKeptInAStringAndRefusedInAKey) {
  // {"a": "b\0c"} with the value in UTF-16: libplist's own string reader aborts on it.
  auto value = plist::parsePlist(binaryPlist({std::string("\xD1") + ref(1) + ref(2),
                                              "\x51"
                                              "a",
                                              std::string("\x63\x00\x62\x00\x00\x00\x63", 7)}));
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value->find("a")->string(), std::string("b\0c", 3));

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"utf-16 key",
       binaryPlist({std::string("\xD1") + ref(1) + ref(2), std::string("\x62\x00\x61\x00\x00", 5), "\x51x"}),
       "property list key holds a NUL character"},
      {"ascii key",
       binaryPlist({std::string("\xD1") + ref(1) + ref(2),
                    std::string("\x52"
                                "a\0",
                                3),
                    "\x51x"}),
       "property list key holds a NUL character"},
      {"xml string", std::string("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 58),
       "invalid XML property list"},
      {"xml key", std::string("<plist><dict><key>k\0</key><string>ab</string></dict></plist>", 58),
       "invalid XML property list"},
  };
  for (const auto& c : cases) {
    auto v = plist::parsePlist(c.bytes);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().text(), c.error) << c.name;
  }
}

// libplist would read these as another value: an ASCII string cut at its NUL, a date outside
// its 32-bit seconds clamped. Our writer keeps a string with a NUL whole in the UTF-16 form.
TEST(PlistHostile, WhatLibplistWouldReadAsAnotherValueIsRefusedOrWrittenSafely) {
  auto date = [](double secondsFrom2001) {
    std::string d = "\x33";
    uint64_t bits = std::bit_cast<uint64_t>(secondsFrom2001);
    for (int i = 7; i >= 0; --i) d += static_cast<char>(bits >> (8 * i));
    return binaryPlist({std::string("\xA1") + ref(1), d});
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"ascii string with a NUL",
       binaryPlist({std::string("\xA1") + ref(1), std::string("\x53"
                                                              "a\0b",
                                                              4)}),
       "property list string holds a NUL character"},
      {"date in 1932", date(-2147483648.0 - 1.0), "property list date is out of range"},
      {"date in 2070", date(2147483648.0), "property list date is out of range"},
      {"date not a number", date(std::nan("")), "property list date is out of range"},
      {"date in 2026", date(820000000.0), nullptr},
  };
  for (const auto& c : cases) {
    auto v = plist::parsePlist(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(v) << c.name << ": " << v.error().text();
      continue;
    }
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().text(), c.error) << c.name;
  }

  std::string nul("a\0b", 3);
  auto written = plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{"k", nul}}));
  ASSERT_TRUE(written) << written.error().text();
  auto back = plist::parsePlist(*written);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back->find("k")->string(), nul);
  // A key keeps its NUL too (the package's reader is not libplist); reading it back here is
  // refused, as libplist would abort on it.
  auto key = plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{nul, "v"}}));
  ASSERT_TRUE(key) << key.error().text();
  auto keyBack = plist::parsePlist(*key);
  ASSERT_FALSE(keyBack);
  EXPECT_EQ(keyBack.error().text(), "property list key holds a NUL character");
}

TEST(PlistHostile, NestingIsRefusedBeforeLibplistReadsIt) {
  // libplist recurses per level: binary lists crash it from about 87,000 levels, XML ones
  // (when freed) from about 175,000.
  const char* tooDeep = "property list is nested too deeply";
  // Elements after the list's one value are not read, but they are counted.
  std::string afterTheValue = deepXml(200000, "<x>", "</x>");
  afterTheValue.insert(afterTheValue.find("<x>"), "<true/>");
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"binary 512", deepBinary(512), nullptr},
      {"binary 513", deepBinary(513), tooDeep},
      {"binary 100000", deepBinary(100000), tooDeep},
      {"xml 512", deepXml(512), nullptr},
      {"xml 513", deepXml(513), tooDeep},
      {"xml 200000", deepXml(200000), tooDeep},
      {"xml dictionaries 200000", deepXml(200000, "<dict><key>k</key>", "</dict>"), tooDeep},
      {"xml plist elements 200000", deepXml(200000, "<plist>", "</plist>"), tooDeep},
      {"xml unknown elements after the value 200000", afterTheValue, tooDeep},
      {"xml other elements 200000", deepXml(200000, "<string>", "</string>"), "invalid XML property list"},
  };
  for (const auto& c : cases) {
    auto v = plist::parsePlist(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(v) << c.name << ": " << v.error().text();
      EXPECT_EQ(depthOf(*v), 512u) << c.name;
    } else {
      ASSERT_FALSE(v) << c.name;
      EXPECT_EQ(v.error().text(), c.error) << c.name;
    }
  }
}

TEST(PlistHostile, BinaryObjectGraph) {
  // Shared objects are fine and checked once; a loop or a reference past the table is not.
  auto shared = plist::parsePlist(binaryPlist({"\xA2" + ref(1) + ref(1), "\xA2" + ref(2) + ref(2), "\x51z"}));
  ASSERT_TRUE(shared) << shared.error().text();
  EXPECT_EQ(*shared, PlistValue(PlistValue::Array{PlistValue::Array{"z", "z"}, PlistValue::Array{"z", "z"}}));
  const std::string loops[] = {
      binaryPlist({"\xA1" + ref(0)}),
      binaryPlist({"\xA1" + ref(1), "\xA1" + ref(0)}),
      binaryPlist({"\xA1" + ref(7)}),
      binaryPlist({std::string("\xAF\x13") + bigEndian(UINT64_MAX, 8)}),
  };
  for (const auto& bytes : loops) {
    auto v = plist::parsePlist(bytes);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "invalid binary property list");
  }
  // 40 arrays, each holding the next twice: 2^40 values once libplist copies them (it
  // never finishes); 16 such arrays make 2^16 values, which are read.
  auto doubling = [](size_t levels) {
    std::vector<std::string> objects;
    for (uint32_t i = 0; i + 1 < levels; ++i) objects.push_back("\xA2" + ref(i + 1) + ref(i + 1));
    objects.push_back("\x51z");
    return binaryPlist(objects);
  };
  auto bomb = plist::parsePlist(doubling(40));
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().text(), "property list holds too many values");
  EXPECT_TRUE(plist::parsePlist(doubling(16)));
}

TEST(PlistHostile, ValuesAreCountedInEveryFormWithSharedObjectsAtEachReference) {
  // Each key and each value is one; a binary list's shared object counts at every
  // reference, as libplist copies it there. Each list reads with a limit of its count and
  // is refused with one less.
  auto xml = [](size_t n) {
    std::string out = "<plist><array>";
    for (size_t i = 0; i < n; ++i) out += "<true/>";
    return out + "</array></plist>";
  };
  auto text = [](size_t n) {
    std::string out = "(";
    for (size_t i = 0; i < n; ++i) out += "a,";
    return out + ")";
  };
  // An array of `copies` references to one array of `length` references to one string.
  auto shared = [](uint32_t copies, uint32_t length) {
    std::string outer = testsupport::marker(0xA, copies), inner = testsupport::marker(0xA, length);
    for (uint32_t i = 0; i < copies; ++i) outer += ref(1);
    for (uint32_t i = 0; i < length; ++i) inner += ref(2);
    return binaryPlist({outer, inner, "\x51z"});
  };
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t values;
  } cases[] = {
      {"xml array", xml(999), 1000},
      {"xml dictionary", "<plist><dict><key>a</key><string>b</string><key>c</key><dict/></dict></plist>", 5},
      {"text array", text(999), 1000},
      {"text dictionary", "{ a = b; c = {}; }", 5},
      {"binary shared array", shared(2, 499), 1 + 2 * 500},
      {"binary shared 300 times 300", shared(300, 300), 1 + 300 * 301},
      {"binary dictionary",
       binaryPlist({"\xD2" + ref(1) + ref(2) + ref(3) + ref(4),
                    "\x51"
                    "a",
                    "\x51"
                    "c",
                    "\x51"
                    "b",
                    "\xD0"}),
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = plist::parsePlist(c.bytes, c.values);
    EXPECT_TRUE(v) << v.error().text();
    auto over = plist::parsePlist(c.bytes, c.values - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "property list holds too many values");
  }
}

// ---- XML text and declarations ----

// An array holding one string, or a dictionary whose one key is the text.
std::string stringDoc(const std::string& text) { return "<plist><array><string>" + text + "</string></array></plist>"; }
std::string keyDoc(const std::string& text) {
  return "<plist><dict><key>" + text + "</key><string>v</string></dict></plist>";
}

// What libplist reads from the document on its own: the first string of the array or the
// first key of the dictionary; nullopt when it refuses the document.
std::optional<std::string> libplistText(const std::string& doc) {
  plist_t root = nullptr;
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &root);
  if (!root) return std::nullopt;
  std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
  if (plist_get_node_type(root) == PLIST_ARRAY) {
    uint64_t n = 0;
    const char* p = plist_get_string_ptr(plist_array_get_item(root, 0), &n);
    return p ? std::optional<std::string>(std::string(p, n)) : std::nullopt;
  }
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(root, &it);
  char* key = nullptr;
  plist_t value = nullptr;
  plist_dict_next_item(root, it, &key, &value);
  std::free(it);
  std::optional<std::string> out;
  if (key) out = key;
  std::free(key);
  return out;
}

// What parsePlist reads from the document: the same string or key.
util::Result<std::string> readText(const std::string& doc) {
  auto v = plist::parsePlist(doc);
  if (!v) return util::fail(v.error());
  if (v->array()) return *v->array()->at(0).string();
  return v->dict()->begin()->first;
}

TEST(PlistXmlText, ReferencesReadAsLibplistReadsThem) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {"a &amp; b", "a & b"},
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&#65;&#x42;&#x6a;&#x6A;", "ABjj"},
      {"&#233;&#xE9;&#xe9;", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"&#8364;&#x20AC;", "\xE2\x82\xAC\xE2\x82\xAC"},
      {"&#128512;&#x1F600;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"&#1114111;&#x10FFFF;", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"&#9;&#10;&#13;&#127;&#128;&#xFFFD;", "\t\n\r\x7F\xC2\x80\xEF\xBF\xBD"},
      // The longest references libplist reads: eight characters between "&" and ";".
      {"&#0000065;&#x000041;", "AA"},
      {"&amp;amp;&#38;lt;", "&amp;&lt;"},
      {"&#x3C;&#60;&#x26;", "<<&"},
      // Decoded text that looks like markup, and "]]>" that ends a CDATA section.
      {"&lt;/string&gt;&lt;![CDATA[x]]&gt;&lt;!-- y --&gt;", "</string><![CDATA[x]]><!-- y -->"},
      {"]]&gt;]]]&gt;&gt;]]", "]]>]]]>>]]"},
      // CDATA sections and comments in the text, before and after references.
      {"a<![CDATA[&amp;<b>]]>&amp;<!-- &amp; -->c", "a&amp;<b>&c"},
      {"<!-- x -->&amp;<![CDATA[]]>&amp;<![CDATA[]]]]><![CDATA[>]]>", "&&]]>"},
      {"  &amp;\r\n\t  ", "  &\r\n\t  "},
      {"\xC3\xA9&amp;\xE2\x82\xAC", "\xC3\xA9&\xE2\x82\xAC"},
      // Bytes that are not UTF-8 stay as written.
      {"caf\xE9&amp;\xFF", "caf\xE9&\xFF"},
  };
  for (const auto& c : cases) {
    for (const auto& doc : {stringDoc(c.text), keyDoc(c.text)}) {
      SCOPED_TRACE(doc);
      EXPECT_EQ(libplistText(doc), c.want);
      auto got = readText(doc);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Each is refused. libplist refused most of them too; it let the rest through, reading them
// in ways of its own (a lone "&" at the end of a text kept, a name read by its first letters,
// white space or a sign before the number, a surrogate written as if it were a character) or
// as references that XML does not have (an upper-case "X", a character XML does not allow).
TEST(PlistXmlText, MalformedReferencesAreRefused) {
  struct Case {
    const char* text;
    bool libplistRead;
  } cases[] = {
      {"&#0;", false},
      {"&#x0;", false},
      {"&#x110000;", false},
      {"&#1114112;", false},
      {"&#99999999999;", false},
      {"&#xFFFFFFFF;", false},
      {"&#-1;", false},
      {"&#65 ;", false},
      {"&#;", false},
      {"&#x;", false},
      {"&#6a;", false},
      {"&#x4g;", false},
      {"&foo;", false},
      {"&nbsp;", false},
      {"&AMP;", false},
      {"&Amp;", false},
      {"&amp", false},
      {"&lt", false},
      {"&#65", false},
      {"&#x41", false},
      {"a&b", false},
      {"&&amp;", false},
      {"&#65;&#66", false},
      {" & ", false},
      {"&;", false},
      {"&#00000065;", false},
      {"&#x0000041;", false},
      {"&# 65;", true},
      {"&#+65;", true},
      {"&#x 41;", true},
      {"&#x+41;", true},
      {"&ampx;", true},
      {"&amp ;", true},
      {"&", true},
      {"x&", true},
      {"&amp;&", true},
      {"a&<!-- -->b", true},
      {"a&<![CDATA[b]]>", true},
      {"&#xD800;", true},
      {"&#57343;", true},
      {"&#X43;", true},
      {"&#X00041;", true},
      {"&#1;", true},
      {"&#x1F;", true},
      {"&#xFFFE;", true},
      {"]]>&amp;", true},
  };
  for (const auto& c : cases) {
    for (const auto& doc : {stringDoc(c.text), keyDoc(c.text)}) {
      SCOPED_TRACE(doc);
      EXPECT_EQ(libplistText(doc).has_value(), c.libplistRead);
      auto got = plist::parsePlist(doc);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), "invalid XML property list");
    }
  }
}

TEST(PlistXmlText, OnlyStringsAndKeysDecodeReferences) {
  // libplist decodes references in the text of <string> and <key> only: the other elements
  // read their text as it stands, attributes are not read.
  struct Case {
    const char* doc;
    PlistValue want;
  } cases[] = {
      {"<plist><data>QUFB&amp;</data></plist>", PlistValue::Bytes{'A', 'A', 'A'}},
      {"<plist><data>&#65;A==</data></plist>", PlistValue::Bytes{0xEB, 0x90}},
      {"<plist><integer>1&amp;</integer></plist>", int64_t{1}},
      {"<plist><integer>&#49;</integer></plist>", int64_t{0}},
      {"<plist version=\"&amp;\"><string a=\"&#0000038;\">x&amp;</string ></plist>", "x&"},
      {"<plist><string\n\tid='1'>&lt;</string></plist>", "<"},
      {"<plist><array><string/><key>&amp;</key><string></string></array></plist>", PlistValue::Array{"", "&", ""}},
      {"<plist><dict><key>a&amp;</key><string>1</string><key>a&#38;</key><string>2</string></dict></plist>",
       PlistValue::Dict{{"a&", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto v = plist::parsePlist(c.doc);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.want) << v->toText();
  }
  // Text between the elements is refused, with or without references, and so is a reference
  // in an attribute that XML does not have.
  for (const char* doc : {"<plist><array>&amp;<true/></array></plist>", "<plist><array>x<true/></array></plist>",
                          "<plist><string a=\"&#0;\">x</string></plist>"}) {
    EXPECT_FALSE(plist::parsePlist(doc)) << doc;
  }
}

TEST(PlistXmlText, LongTextOfReferencesReadsWhole) {
  std::string text, want;
  for (int i = 0; i < 50000; ++i) text += "&amp;&#x20AC;]]&gt;", want += "&\xE2\x82\xAC]]>";
  auto v = plist::parsePlist("<plist><dict><key>k&lt;</key><string>" + text + "</string></dict></plist>");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_NE(v->find("k<"), nullptr);
  EXPECT_EQ(*v->find("k<")->string(), want);
}

// A document is read as the bytes it holds, one character each, whatever it declares, as
// libplist reads it. One in another encoding, which the XML parser would tell from its first
// bytes (UTF-16 in either byte order, with or without a byte-order mark; UTF-8 after a
// byte-order mark), is refused where libplist refuses it, instead of being read as other
// texts. A declared encoding changes nothing.
TEST(PlistXmlEncodings, OnlyTheBytesAsWrittenAreRead) {
  const std::string info = keyDoc("CFBundleExecutable");
  auto utf16 = [](const std::string& s, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : s) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  auto declaring = [](const std::string& encoding, const std::string& doc) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + doc;
  };
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string doc;
    const char* error;  // null: read as libplist reads it
  } cases[] = {
      {"UTF-16LE", utf16(info, false, false), "invalid XML property list"},
      {"UTF-16LE declaring UTF-16", utf16(declaring("UTF-16", info), false, false), "invalid XML property list"},
      // What does not start with "<" is taken for the text form, which refuses these.
      {"UTF-16LE after a byte-order mark", utf16(info, false, true),
       "invalid text property list at line 1, column 1: unexpected character"},
      {"UTF-16BE", utf16(info, true, false), "invalid text property list at line 1, column 1: unexpected character"},
      {"UTF-16BE after a byte-order mark", utf16(info, true, true),
       "invalid text property list at line 1, column 1: unexpected character"},
      {"UTF-8 after a byte-order mark", bom + info, "invalid XML property list"},
      {"UTF-8 after a byte-order mark, declaring UTF-8", bom + declaring("UTF-8", info), "invalid XML property list"},
      {"8-bit declaring UTF-16", declaring("UTF-16", info), nullptr},
      {"8-bit declaring UTF-16BE", declaring("UTF-16BE", info), nullptr},
      {"a byte above 127 declaring windows-1252", declaring("windows-1252", stringDoc("caf\xE9")), nullptr},
      {"bytes that are not UTF-8 declaring UTF-8", declaring("UTF-8", stringDoc("\xFF\xFE")), nullptr},
      {"a byte-order mark inside a string", stringDoc(bom + "x"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = readText(c.doc);
    auto want = libplistText(c.doc);
    if (c.error) {
      EXPECT_FALSE(want) << "libplist read " << *want;
      if (got) {
        ADD_FAILURE() << "read " << testing::PrintToString(*got);
        continue;
      }
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    if (!want || !got) {
      ADD_FAILURE() << (want ? got.error().text() : "libplist refused it");
      continue;
    }
    EXPECT_EQ(*got, *want);
  }
}

TEST(PlistXmlDeclarations, ADoctypeIsNotCountedAndAnInternalSubsetIsRefused) {
  // Each reads with a limit of its values and is refused with one less: what sits inside a
  // declaration's internal subset is not counted, what follows its ">" is.
  struct Case {
    std::string doc;
    PlistValue want;
    uint64_t values;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><true/></plist>",
       true, 1},
      {"<!DOCTYPE plist SYSTEM \"[\">\n<plist><array><string>[x]</string></array></plist>", PlistValue::Array{"[x]"},
       2},
      // A "[" after the declaration's ">" is text of the list, not a subset.
      {"<!DOCTYPE a><plist><array><string>[</string><true/><string>]</string></array></plist>",
       PlistValue::Array{"[", true, "]"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto v = plist::parsePlist(c.doc, c.values);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.want);
    auto over = plist::parsePlist(c.doc, c.values - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "property list holds too many values");
  }
  // Refused: what is not XML, and every internal subset, an empty one among them.
  for (const char* doc :
       {"<!x><plist><true/></plist>", "<!DOCTYPE a [<plist><true/></plist>", "<!DOCTYPE a [ ]<plist><true/></plist>",
        "<!DOCTYPE a", "<!DOCTYPE a>\n<!DOCTYPE b>\n<plist><!DOCTYPE c [ ]><array><true/></array></plist>",
        "<!DOCTYPE plist [ <!ENTITY e \"<true/><true/>\"> ]><plist><true/></plist>",
        "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]>\n<plist><array><string>[x]</string></array></plist>",
        "<!DOCTYPE a [ > <true/> ]><plist><true/></plist>"}) {
    SCOPED_TRACE(doc);
    auto v = plist::parsePlist(doc);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "invalid XML property list");
  }
}

}  // namespace

// ---- markup that a reader of its own would place elsewhere than an XML parser ----

// A login answer whose account is `id`.
std::string loginAnswer(const std::string& id) {
  return "<plist version=\"1.0\"><dict><key>dsPersonId</key><string>" + id +
         "</string><key>passwordToken</key><string>token-" + id + "</string></dict></plist>";
}

TEST(PlistXmlMarkup, WhatFollowsAQuotedBracketOrAQuoteInATagIsCheckedAsItIsRead) {
  // A "[" quoted in the DOCTYPE opens no internal subset; a "<" in an attribute value is not
  // well-formed. Either way the elements after it are limited as any others are.
  const std::string quotedBracket = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"[\">\n";
  auto nested = [](size_t levels) {
    std::string out;
    for (size_t i = 0; i < levels; ++i) out += "<array>";
    for (size_t i = 0; i < levels; ++i) out += "</array>";
    return out;
  };
  std::string trues;
  for (int i = 0; i < 999; ++i) trues += "<true/>";
  struct Case {
    const char* name;
    std::string doc;
    uint64_t maxValues;
    const char* error;
  } cases[] = {
      {"300,000 levels behind a quoted [", quotedBracket + "<plist>" + nested(300000) + "</plist>",
       plist::kMaxPlistValues, "property list is nested too deeply"},
      {"1,000 values behind a quoted [", quotedBracket + "<plist><array>" + trues + "</array></plist>", 999,
       "property list holds too many values"},
      {"a reference that XML has not behind a quoted [", quotedBracket + stringDoc("&ampx;"), plist::kMaxPlistValues,
       "invalid XML property list"},
      {"300,000 levels in a single-quoted attribute", "<plist><array a='>" + nested(300000) + "'></array></plist>",
       plist::kMaxPlistValues, "invalid XML property list"},
      {"elements in a single-quoted attribute", "<plist><array a='><array>'>" + trues + "</array></plist>", 999,
       "invalid XML property list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = plist::parsePlist(c.doc, c.maxValues);
    ASSERT_FALSE(v) << v->toText().substr(0, 80);
    EXPECT_EQ(v.error().text(), c.error);
  }
  // Behind a quoted "[", a list reads as it does without the DOCTYPE.
  std::string amps(20000, '&'), refs;
  for (int i = 0; i < 20000; ++i) refs += "&amp;";
  auto v = plist::parsePlist(quotedBracket + stringDoc(refs));
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, PlistValue(PlistValue::Array{amps}));
}

TEST(PlistXmlMarkup, AnAccountInACommentIsNotRead) {
  // The one account of each answer is "1"; the comment holds markup that a reader ending the
  // processing instruction at its second quote, or the subset at the first "]>", would take.
  const std::string hidden = loginAnswer("2");
  const std::string docs[] = {
      "<?xml version=\"1.0\"?><?note \"?>" + loginAnswer("1") + "<!-- \"?>" + hidden + " -->",
      "<?xml version=\"1.0\"?><?note \"?>" + loginAnswer("1&amp;") + "<!-- \"?>" + hidden + " -->",
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"[\">" + loginAnswer("1") + "<!-- ]>" + hidden + " -->",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    auto v = plist::parsePlist(doc);
    ASSERT_TRUE(v) << v.error().text();
    ASSERT_NE(v->find("dsPersonId"), nullptr);
    EXPECT_EQ(v->find("dsPersonId")->string()->substr(0, 1), "1");
  }
}

TEST(PlistXmlMarkup, DeclarationsAndSubsetsAreRefused) {
  // Only a DOCTYPE without an internal subset reads; no DTD or external entity is fetched, and
  // a reference to an entity that no one declared is refused even where the DTD is external.
  const std::string refused[] = {
      "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>&e;</string></plist>",
      "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>a</string></plist>",
      "<!DOCTYPE plist [<!ENTITY e \"]>\">]>" + loginAnswer("1"),
      "<!DOCTYPE plist [<!ENTITY % p \"x\">]><plist><true/></plist>",
      "<!DOCTYPE plist [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string></plist>",
      "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]><plist><true/></plist>",
      "<!DOCTYPE plist [ ]><plist><true/></plist>",
      "<!DOCTYPE plist SYSTEM \"file:///etc/passwd\"><plist><string>&e;</string></plist>",
      "<!DOCTYPE plist PUBLIC \"-//x//EN\" \"http://127.0.0.1:9/x.dtd\"><plist><string>&nbsp;</string></plist>",
  };
  for (const auto& doc : refused) {
    SCOPED_TRACE(doc);
    auto v = plist::parsePlist(doc);
    ASSERT_FALSE(v) << v->toText();
    EXPECT_EQ(v.error().text(), "invalid XML property list");
  }
  auto v = plist::parsePlist("<!DOCTYPE plist SYSTEM \"file:///etc/passwd\"><plist><string>&amp;</string></plist>");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, PlistValue("&"));
}

// What libplist reads from an XML document on its own, as a value: its tree written as a
// binary list by libplist and read back here (a date beyond 32-bit seconds is refused there).
util::Result<PlistValue> libplistValue(const std::string& doc) {
  plist_t root = nullptr;
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &root);
  if (!root) return util::fail(util::newError("invalid XML property list"));
  std::unique_ptr<void, void (*)(plist_t)> guard(root, plist_free);
  char* bin = nullptr;
  uint32_t size = 0;
  plist_to_bin(root, &bin, &size);
  std::unique_ptr<char, void (*)(void*)> binGuard(bin, std::free);
  return plist::parsePlist(std::string_view(bin, size));
}

TEST(PlistXmlValues, ReadAsLibplistReadsThem) {
  // Well-formed documents, each read as libplist reads it or refused where libplist refuses it.
  auto in = [](const std::string& element, const std::string& text) {
    return "<plist version=\"1.0\">" +
           (text.empty() ? "<" + element + "/>" : "<" + element + ">" + text + "</" + element + ">") + "</plist>";
  };
  std::vector<std::string> docs;
  for (const char* t : {"12",
                        "-12",
                        " 12 ",
                        "\n12\n",
                        "\r\n12",
                        "+12",
                        "0x1f",
                        "0X1F",
                        "012",
                        "08",
                        "12abc",
                        "abc",
                        "",
                        "<!-- -->",
                        "18446744073709551615",
                        "18446744073709551616",
                        "9223372036854775807",
                        "9223372036854775808",
                        "-9223372036854775808",
                        "-9223372036854775809",
                        "99999999999999999999999",
                        "-99999999999999999999999",
                        " -99999999999999999999999",
                        "- 5",
                        "--5",
                        "-+5",
                        "1<!-- x -->2",
                        "<![CDATA[12]]>",
                        "1<![CDATA[2]]>3",
                        "1&amp;2",
                        "&#49;2"})
    docs.push_back(in("integer", t));
  for (const char* t : {"1.5", " 1.5 ", "-2.5e-3", "1e3", "abc", "", "inf", "-inf", "nan", "0x10", "1,5", "1.5abc",
                        "1e400", "1<!-- -->.5", "<![CDATA[1.5]]>", "1.5<!-- -->9", "\r1.5"})
    docs.push_back(in("real", t));
  for (const char* t : {"AAEC/w==",
                        " AA EC\n/w== ",
                        "\tQU\r\nFB\r",
                        "",
                        "A",
                        "AA",
                        "AAE",
                        "!!!!",
                        "AA==AA==",
                        "QUFB",
                        "Q<!-- -->UFB",
                        "QUFB<!-- -->QUFB",
                        "<!-- -->QUFB",
                        "<![CDATA[QUFB]]>",
                        "QU<![CDATA[FB]]>",
                        "QUF=QUFB",
                        "QU=BQUFB",
                        "Q===",
                        "QQ=",
                        "QUFB&amp;QUFB",
                        "&#65;A=="})
    docs.push_back(in("data", t));
  for (const char* t : {"2021-03-04T05:06:07Z",
                        "  2021-03-04T05:06:07Z",
                        "\r\n2021-03-04T05:06:07Z",
                        "2021-03-04T05:06:07",
                        "2021-03-04T05:06:07.5Z",
                        "2021-03-04T05:06:07.999999Z",
                        "2021-03-04T05:06:07+01:00",
                        "2021-3-4T5:6:7Z",
                        "2021-03-04 05:06:07Z",
                        "2021-03-04T",
                        "2021-03-04T05",
                        "2021-03-04T05:06",
                        "2021-03-04X",
                        "2021-03-04",
                        "2021-03",
                        "garbage",
                        "",
                        "2038-01-19T03:14:08Z",
                        "2069-01-01T00:00:00Z",
                        "1970-01-01T00:00:00Z",
                        "2021-02-30T00:00:00Z",
                        "2021-03-04T25:06:07Z",
                        "2021<!-- -->-03-04T05:06:07Z",
                        "2021-03-04T05:06:07Z<!-- -->",
                        "1900-01-01T00:00:00Z",
                        "2100-01-01T00:00:00Z",
                        "+2021-03-04T05:06:07Z"})
    docs.push_back(in("date", t));
  docs.push_back("<plist><date></date></plist>");
  for (const char* t : {"", "  a b  ", " a <!-- c --> b ", "a<![CDATA[<x>]]>b", "a\r\nb\rc", "<![CDATA[a\r\nb]]>",
                        "a<![CDATA[b]]><!-- -->c", "a>b", "\xC3\xA9"})
    for (const char* element : {"string", "key"}) docs.push_back(in(element, t));
  for (const char* doc : {
           "<plist><true/><false/></plist>",
           "<true/>",
           "<array><true/></array>",
           "<plist><true/>x</plist>",
           "<plist><string>a</string></plist><!-- c -->",
           " <plist><true/></plist>",
           "<!-- c --><plist><true/></plist>",
           "<?pi x?><plist><true/></plist>",
           "<?pi '?><plist><true/></plist>",
           "<?pi \"a\"?><plist><true/></plist>",
           "<plist version=\"1.0\" xmlns=\"x\"><true a=\"b\"/></plist>",
           "<plist><true>x</true></plist>",
           "<plist><false>x</false></plist>",
           "<plist><true></true ></plist>",
           "<plist><string a=\">\">x</string></plist>",
           "<plist><array><true/> <false/>\n</array></plist>",
           "<plist><array/></plist>",
           "<plist><dict/></plist>",
           "<plist><array><key/><string/><key>k</key></array></plist>",
           "<plist><array><?pi x?><true/></array></plist>",
           "<plist><dict><key>a</key><true/><key>b</key></dict></plist>",
           "<plist><dict><key>a</key><true/><key>a</key><false/></dict></plist>",
           "<plist><dict> <key>a</key> <true/> </dict></plist>",
           "<plist><dict><key>a</key><dict/><key>b</key><array/></dict></plist>",
           "<plist><dict><key></key><true/></dict></plist>",
           "<plist><dict><!-- c --><key>a</key><!-- c --><true/><!-- c --></dict></plist>",
           "<plist><dict><key>CF$UID</key><integer>3</integer></dict></plist>",
           "<plist><true/><foo/></plist>",
           "<plist><true/><array><foo/></array></plist>",
           "<plist><true/><string>a<b/></string></plist>",
           "<plist><plist><true/></plist></plist>",
           "<plist><array><plist><true/></plist></array></plist>",
           "<plist><array><plist><true/><false/></plist></array></plist>",
           "<plist><dict><key>a</key><plist><true/></plist></dict></plist>",
           "<plist><dict><plist><key>a</key></plist><true/></dict></plist>",
           "<plist></plist>",
           "<plist/>",
           "<plist> </plist>",
           "<plist><!-- c --></plist>",
           "<plist>x<true/></plist>",
           "<plist><string>a<b/>c</string></plist>",
           "<plist><string>a<?pi x?>b</string></plist>",
           "<plist><foo/></plist>",
           "<plist><TRUE/></plist>",
           "<plist><uid>3</uid></plist>",
           "<plist><array><foo/><true/></array></plist>",
           "<plist><array>x<true/></array></plist>",
           "<plist><array><true/>x</array></plist>",
           "<plist><array><![CDATA[]]><true/></array></plist>",
           "<plist><dict><true/></dict></plist>",
           "<plist><dict><key>a</key><key>b</key><true/></dict></plist>",
           "<plist><dict><key>a</key><true/><false/></dict></plist>",
           "<plist><dict><string>a</string><true/></dict></plist>",
           "<plist><dict>x<key>a</key><true/></dict></plist>",
           "<plist><dict><key/><true/></dict></plist>",
           "<plist><dict><key>a</key><![CDATA[ ]]><true/></dict></plist>",
           "<plist><dict><key>a</key><foo/></dict></plist>",
       })
    docs.push_back(doc);
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    auto want = libplistValue(doc);
    auto got = plist::parsePlist(doc);
    ASSERT_EQ(got.has_value(), want.has_value())
        << (got ? got->toText() : got.error().text()) << " against " << (want ? want->toText() : want.error().text());
    if (!want) {
      EXPECT_EQ(got.error().text(), want.error().text());
      continue;
    }
    EXPECT_EQ(got->kind(), want->kind());
    EXPECT_EQ(got->toText(), want->toText());  // reals by their text: NaN equals no value
  }
}

TEST(PlistXmlValues, RefusedAtAnEmptyElement) {
  // The parser reports the end of an empty element right after its start, even where the
  // start has stopped the reading.
  struct Case {
    const char* doc;
    uint64_t maxValues;
    const char* error;
  } cases[] = {
      {"<foo/>", plist::kMaxPlistValues, "invalid XML property list"},
      {"<plist><foo/></plist>", plist::kMaxPlistValues, "invalid XML property list"},
      {"<true/>", 0, "property list holds too many values"},
      {"<plist><array><true/><true/></array></plist>", 2, "property list holds too many values"},
      {"<plist><dict><key>a</key><true/><true/></dict></plist>", plist::kMaxPlistValues, "invalid XML property list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto v = plist::parsePlist(c.doc, c.maxValues);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), c.error);
  }
}
