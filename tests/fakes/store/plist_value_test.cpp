/*
 * Tests the property-list value tree, the base64 helpers and the classification of requests into
 * endpoints. The plist tests write a value as XML, read it back with parse and compare the two
 * with the structural helper same, so one assertion checks kinds, key order and values together.
 * Other cases feed parse a body laid out as a client sends it, or input that is not a property
 * list, and check set's ordering. The table tests drive base64Encode, base64Decode and classify
 * case by case.
 */
#include "tests/fakes/store/plist_value.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/fakes/store/base64.h"
#include "tests/fakes/store/recorded_request.h"

namespace fakes {
namespace {

// Structural equality, so a round trip can be checked in one assertion.
bool same(const Plist& a, const Plist& b) {
  // Kinds must agree first, so a string "-5000" and an integer -5000 never compare equal even
  // though they print alike.
  if (a.kind() != b.kind()) return false;
  // Each case compares only the field its kind uses, because the other fields keep their defaults
  // and would always match.
  switch (a.kind()) {
    case Plist::Kind::String:
    case Plist::Kind::Data:
      return a.text() == b.text();
    case Plist::Kind::Integer:
      return a.integer() == b.integer();
    case Plist::Kind::Boolean:
      return a.boolValue() == b.boolValue();
    case Plist::Kind::Real:
      // Exact comparison is used, so a value like 0.99 must come back bit for bit from its XML
      // text.
      return a.realValue() == b.realValue();
    case Plist::Kind::Array:
    case Plist::Kind::Dict:
      // Arrays and dictionaries share this path: arrays have no keys, so the keys test passes
      // trivially for them and only the items decide.
      if (a.keys() != b.keys() || a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i)
        if (!same(a.items()[i], b.items()[i])) return false;
      return true;
  }
  // Reached only if a kind outside the enum appears, since every case above returns.
  return false;
}

TEST(PlistValue, XmlRoundTripKeepsKindsOrderAndValues) {
  // The keys are deliberately not in sorted order ("zeta" first) and mix look-alike kinds, so a
  // writer that sorted keys or guessed kinds from text would fail.
  Plist original = Plist::dict({
      {"zeta", "last key first"},
      {"failureType", "-5000"},
      {"negative", -5000},
      {"big", std::int64_t{9007199254740993}},
      {"escaped <&> key", "a < b && c > d"},
      {"empty", ""},
      {"yes", Plist::boolean(true)},
      {"no", Plist::boolean(false)},
      {"ratio", Plist::real(0.99)},
      {"sinf", Plist::data(std::string("\x00\x01\xfe\xff", 4))},
      {"ids", Plist::array({1, 2, 3})},
      {"nested", Plist::dict({{"inner", Plist::array({Plist::dict({{"id", 0}})})}})},
  });
  // The value goes through the same toXml that the fake store's answers use, then through the same
  // parse that reads request bodies.
  auto parsed = Plist::parse(original.toXml());
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_TRUE(same(original, *parsed)) << original.toXml();
  // Checked on its own because same() would also fail on reordering, but this names the cause:
  // order is kept as built, not sorted.
  EXPECT_EQ(parsed->keys().front(), "zeta");
}

// The body is one unbroken line with the declaration and DOCTYPE inline, and an empty
// <string></string> that must stay a String rather than become absent.
TEST(PlistValue, ReadsTheClientsOneLineBodyWithKindsIntact) {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><dict>"
      "<key>creditDisplay</key><string></string><key>guid</key><string>AABBCC</string>"
      "<key>salableAdamId</key><integer>42</integer></dict></plist>";
  auto parsed = Plist::parse(body);
  ASSERT_TRUE(parsed) << parsed.error().text();
  EXPECT_EQ(parsed->keys(), (std::vector<std::string>{"creditDisplay", "guid", "salableAdamId"}));
  ASSERT_NE(parsed->find("salableAdamId"), nullptr);
  EXPECT_TRUE(parsed->find("salableAdamId")->isInteger());
  EXPECT_EQ(parsed->find("salableAdamId")->integer(), 42);
  EXPECT_TRUE(parsed->find("creditDisplay")->isString());
  EXPECT_EQ(parsed->find("creditDisplay")->text(), "");
  EXPECT_EQ(parsed->find("missing"), nullptr);
}

TEST(PlistValue, RejectsWhatIsNotAPropertyList) {
  // Rejects empty input, plain text, JSON and an XML plist cut off after a key with no value.
  for (const char* body : {"", "hello", "{\"json\": true}", "<plist version=\"1.0\"><dict><key>a</key>"}) {
    auto parsed = Plist::parse(body);
    EXPECT_FALSE(parsed) << "accepted: " << body;
  }
}

// set on an existing key keeps its position ("a" stays first) and only the value changes; a new
// key ("c") goes to the end.
TEST(PlistValue, SetReplacesInPlace) {
  Plist p = Plist::dict({{"a", 1}, {"b", 2}});
  p.set("a", "one");
  p.set("c", 3);
  EXPECT_EQ(p.keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(p.find("a")->text(), "one");
}

// The table covers each padding case: 1 byte gives two '=', 2 bytes give one, 3 bytes give none,
// and a case with NUL and high bytes checks binary data.
TEST(Base64, EncodesAndDecodes) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\x00\xff\x10", 3), "AP8Q"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded), std::optional<std::string>(c.plain)) << c.encoded;
  }
  // A newline inside the text is skipped on decode.
  EXPECT_EQ(base64Decode("Zm9v\nYg=="), std::optional<std::string>("foob"));
  // Each of these must fail: a length that is not a multiple of four, a character after padding, a
  // character outside the alphabet, and too much padding.
  for (const char* bad : {"Zm9", "Zg=a", "Zm9v!", "Z==="}) EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

// The pod segment must be a non-empty run of digits, a known path with the wrong method is Unknown
// rather than falling through to another route, and "/packages/" needs something after it.
TEST(Classify, TellsEndpointsApartByMethodAndPath) {
  struct Case {
    const char* method;
    std::string path;
    Endpoint want;
  } cases[] = {
      {"POST", "/WebObjects/MZFinance.woa/wa/authenticate", Endpoint::Authenticate},
      {"POST", podAuthenticatePath(25), Endpoint::Authenticate},
      {"POST", "/pod/x/WebObjects/MZFinance.woa/wa/authenticate", Endpoint::Unknown},
      {"POST", "/pod//WebObjects/MZFinance.woa/wa/authenticate", Endpoint::Unknown},
      {"GET", "/WebObjects/MZFinance.woa/wa/authenticate", Endpoint::Unknown},
      {"GET", "/search", Endpoint::Search},
      {"GET", "/lookup", Endpoint::Lookup},
      {"POST", "/search", Endpoint::Unknown},
      {"POST", "/WebObjects/MZFinance.woa/wa/volumeStoreDownloadProduct", Endpoint::Ticket},
      {"POST", "/WebObjects/MZFinance.woa/wa/buyProduct", Endpoint::Buy},
      {"GET", "/packages/42/800.ipa", Endpoint::Package},
      {"GET", "/packages/", Endpoint::Unknown},
      {"GET", "/", Endpoint::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.method, c.path), c.want) << c.method << " " << c.path;
}

}  // namespace
}  // namespace fakes
