/*
 * Checks the field readers that fill structs from a parsed property list or a JSON value. Each
 * fromPlist or fromJson helper chains read calls for its keys, then passes the struct to finish,
 * which returns either the filled struct or an error. The error text names the failing key and
 * goes through arrays as "element N" and into inner structs. Keys that are missing leave the
 * struct's defaults, and keys the struct does not read are ignored.
 */
#include <gtest/gtest.h>

#include "pkg/http/decode.h"

namespace {

using plist::PlistValue;

struct Item {
  std::string Url;
  int64_t Id = 0;
  std::vector<std::string> Tags;
  static util::Result<Item> fromPlist(const PlistValue& v) {
    Item i;
    http::PlistFields f(v);
    f.read("URL", i.Url).read("id", i.Id).read("tags", i.Tags);
    return f.finish(std::move(i));
  }
  static util::Result<Item> fromJson(const nlohmann::json& j) {
    Item i;
    http::JsonFields f(j);
    f.read("url", i.Url).read("id", i.Id).read("tags", i.Tags);
    return f.finish(std::move(i));
  }
};

struct Answer {
  std::string FailureType;
  int32_t Status = 0;
  double Price = 0;
  std::vector<Item> Items;
  PlistValue::Dict Metadata;
  static util::Result<Answer> fromPlist(const PlistValue& v) {
    Answer a;
    http::PlistFields f(v);
    f.read("failureType", a.FailureType).read("status", a.Status).read("price", a.Price);
    // songList is read as a vector of Item, so each element goes through Item::fromPlist, and its
    // errors come back with the element index in front of the inner key.
    f.read("songList", a.Items).read("metadata", a.Metadata);
    return f.finish(std::move(a));
  }
};

TEST(PlistFields, ReadsPresentKeysAndLeavesMissingOnes) {
  PlistValue v(PlistValue::Dict{
      {"failureType", "9610"},
      {"price", int64_t{0}},
      {"songList", PlistValue::Array{PlistValue::Dict{{"URL", "https://x/y"}, {"id", int64_t{-1}}},
                                     PlistValue::Dict{{"tags", PlistValue::Array{"a", "b"}}}}},
      {"metadata", PlistValue::Dict{{"k", int64_t{1}}}},
      {"unknown", "ignored"},
  });
  auto a = Answer::fromPlist(v);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->FailureType, "9610");
  // status is absent from the input, so it keeps the 0 the struct starts with rather than failing.
  EXPECT_EQ(a->Status, 0);
  ASSERT_EQ(a->Items.size(), 2u);
  EXPECT_EQ(a->Items[0].Url, "https://x/y");
  EXPECT_EQ(a->Items[0].Id, -1);
  EXPECT_EQ(a->Items[1].Tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->Metadata.at("k").integer(), 1);
}

TEST(PlistFields, WrongKindsNameTheKey) {
  struct Case {
    PlistValue v;
    std::string want;
  } cases[] = {
      {PlistValue::Dict{{"failureType", int64_t{5}}}, "key \"failureType\": expected string, found integer"},
      {PlistValue::Dict{{"status", int64_t{1} << 40}}, "key \"status\": integer 1099511627776 is out of range"},
      {PlistValue::Dict{{"songList", PlistValue::Array{PlistValue::Dict{{"URL", true}}}}},
       "key \"songList\": element 0: key \"URL\": expected string, found boolean"},
      {PlistValue::Dict{{"songList", "x"}}, "key \"songList\": expected array, found string"},
      {PlistValue::Array{}, "expected dictionary, found array"},
  };
  // The status case holds 1 << 40 = 1099511627776, which fits int64_t but not the int32_t Status,
  // so the reader reports the range instead of truncating. A top-level array fails before any key
  // is read, so its message has no key prefix.
  for (const auto& c : cases) {
    auto a = Answer::fromPlist(c.v);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text(), c.want);
  }
}

TEST(JsonFields, ReadsMembersAndReportsWrongTypes) {
  auto ok = Item::fromJson(nlohmann::json::parse(R"({"url":"u","id":7,"tags":["t"],"extra":1,"missing":null})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->Url, "u");
  EXPECT_EQ(ok->Id, 7);
  EXPECT_EQ(ok->Tags, std::vector<std::string>{"t"});

  struct Case {
    const char* json;
    std::string want;
  } cases[] = {
      {R"({"url":1})", "key \"url\": expected string, found integer"},
      {R"({"id":1.5})", "key \"id\": expected integer, found number"},
      {R"({"tags":[1]})", "key \"tags\": element 0: expected string, found integer"},
      {R"([1])", "expected object, found array"},
  };
  // JSON tells integers apart from other numbers: 1.5 is reported as "number" where an integer is
  // wanted. The top-level kind is called "object" here, where the plist reader says "dictionary".
  for (const auto& c : cases) {
    auto r = Item::fromJson(nlohmann::json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

}  // namespace
