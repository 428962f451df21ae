// Search and Lookup against the fake store.
#include <gtest/gtest.h>

#include "pkg/appstore/answers.h"
#include "pkg/appstore/error.h"
#include "pkg/http/result.h"
#include "tests/pkg/appstore/store_fixture.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;

// The fake answers with two apps but a count of 3, so the test can tell that Count comes from the
// answer and not from the number of rows; the fixture's store front 143441-1,29 maps to US.
TEST_F(StoreTest, SearchSendsAFormEncodedQueryAndReturnsTheAnswer) {
  fake_->enqueue(Endpoint::Search,
                 fakes::searchAnswer({{.id = 42, .bundleId = "com.a", .name = "A", .version = "1.0", .price = 0},
                                      {.id = 43, .bundleId = "com.b", .name = "B", .version = "2.1", .price = 1.99}},
                                     3));
  auto out = store_->Search({.Account = sampleAccount(), .Term = "hello world", .Limit = 5});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->Count, 3) << "the answer's own count";
  ASSERT_EQ(out->Results.size(), 2u);
  EXPECT_EQ(out->Results[0].ID, 42);
  EXPECT_EQ(out->Results[0].BundleID, "com.a");
  EXPECT_EQ(out->Results[0].Name, "A");
  EXPECT_EQ(out->Results[0].Version, "1.0");
  EXPECT_EQ(out->Results[1].Price, 1.99);

  auto seen = fake_->requests(Endpoint::Search);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].host, hosts_->searchHost());
  // Query keys come out in alphabetical order, the comma between the two entities is escaped as
  // %2C and the space in the term as '+'; the request is a GET with an empty body.
  EXPECT_EQ(seen[0].query, "country=US&entity=software%2CiPadSoftware&limit=5&media=software&term=hello+world");
  EXPECT_EQ(seen[0].body, "");
}

// Only the store front, term and limit change. The country follows the digits before any hyphen
// (143465-19,29 gives CN), UTF-8 bytes are percent-escaped one by one, an empty term is still sent
// as term=, zero and negative limits pass through as given, and '&' and '=' inside the term are
// escaped so they cannot start a new parameter.
TEST_F(StoreTest, SearchSendsTermAndLimitUnchanged) {
  struct Case {
    std::string storeFront, term;
    int64_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"143465-19,29", "caf\xc3\xa9 \xe4\xb8\xad", 0,
       "country=CN&entity=software%2CiPadSoftware&limit=0&media=software&term=caf%C3%A9+%E4%B8%AD"},
      {"143462", "", -3, "country=JP&entity=software%2CiPadSoftware&limit=-3&media=software&term="},
      {"143444-2,8", "  a&b=c  ", 1,
       "country=GB&entity=software%2CiPadSoftware&limit=1&media=software&term=++a%26b%3Dc++"},
  };
  for (const auto& c : cases) {
    // Clearing the fake between cases keeps requests() down to the one request this case makes.
    fake_->reset();
    // An empty object has neither a count nor results, which Search reads as zero and an empty
    // list, not as an error.
    fake_->enqueue(Endpoint::Search, fakes::jsonAnswer("{}"));
    Account account = sampleAccount();
    account.StoreFront = c.storeFront;
    auto out = store_->Search({.Account = account, .Term = c.term, .Limit = c.limit});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->Count, 0);
    EXPECT_TRUE(out->Results.empty());
    auto seen = fake_->requests(Endpoint::Search);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, c.want);
  }
}

TEST_F(StoreTest, SearchFailures) {
  // A 404 fails with the short text "request failed"; the HTTP result, status code included, is
  // attached to the error and retrieved by its type.
  fake_->enqueue(Endpoint::Search, fakes::searchAnswer({{.id = 1}}, {}, 404));
  auto notFound = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().text(), "request failed");
  auto* meta = appstore::storeErrorMetadata<http::Result<appstore::searchResult>>(notFound.error());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->StatusCode, 404);

  // A 200 answer that is not JSON fails while decoding; that error is not opaque, so its text
  // carries the decoder's message after a fixed prefix.
  fake_->enqueue(Endpoint::Search, fakes::textAnswer(200, "<html>busy</html>"));
  auto notJson = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
  ASSERT_FALSE(notJson);
  EXPECT_TRUE(notJson.error().text().starts_with("request failed: failed to unmarshal json: "))
      << notJson.error().text();
  EXPECT_FALSE(notJson.error().opaque());
}

TEST_F(StoreTest, SearchKeepsAppsUpToTheLimit) {
  // Results without a track identifier are not apps. An answer of 5.6 million empty objects
  // (16 MiB) took 1.4 GB and came back as as many rows.
  std::string body = R"({"resultCount":9,"junk":[[{}]],"results":[{},{"trackName":"no id"},)";
  for (int i = 0; i < 100000; ++i) body += "{},";
  body += R"({"trackId":1,"trackName":"A","screenshotUrls":[{"a":[]}]},{"trackId":null},{"trackId":2,"version":"2.0"},)"
          R"({"trackId":3},"not an app",{"trackId":"4"}]})";
  struct Case {
    int64_t limit;
    std::vector<int64_t> ids;
  } cases[] = {{2, {1, 2}}, {3, {1, 2, 3}}, {1, {1}}, {0, {}}, {-1, {}}};
  // Only objects with an integer trackId count toward the limit: empty objects, the entry without
  // an id and the null trackId are skipped. With limit 3 reading stops at id 3, before the string
  // and the string trackId that would fail if reached. Zero or a negative limit gives no apps but
  // still reports the count of 9.
  for (const auto& c : cases) {
    fake_->enqueue(Endpoint::Search, fakes::jsonAnswer(body));
    auto out = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = c.limit});
    ASSERT_TRUE(out) << c.limit << ": " << out.error().text();
    EXPECT_EQ(out->Count, 9) << c.limit;
    std::vector<int64_t> ids;
    for (const auto& app : out->Results) ids.push_back(app.ID);
    EXPECT_EQ(ids, c.ids) << c.limit;
    if (out->Results.size() > 1) {
      EXPECT_EQ(out->Results[0].Name, "A");
      EXPECT_EQ(out->Results[1].Version, "2.0");
    }
  }

  // Results within the limit are read whole: a result that is not an app record fails.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"results":[{"trackId":1},"not an app"]})", R"(key "results": element 1: expected object, found string)"},
      {R"({"results":[{"trackId":1},{"trackId":"4"}]})",
       R"(key "results": element 1: key "trackId": expected integer, found string)"},
      {R"({"results":{"trackId":1}})", R"(key "results": expected array, found object)"},
      {R"([{"trackId":1}])", "expected object, found array"},
  };
  // With limit 5 the bad entry is reached, so the error names the path to it; a top level that is
  // not an object and a results value that is not an array fail too.
  for (const auto& [answer, error] : failures) {
    fake_->enqueue(Endpoint::Search, fakes::jsonAnswer(answer));
    auto out = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
    ASSERT_FALSE(out) << answer;
    EXPECT_EQ(out.error().text(), std::string("request failed: failed to unmarshal json: ") + error);
  }

  // Lookup asks for one result: the first app.
  fake_->enqueue(Endpoint::Lookup, fakes::jsonAnswer(body));
  // Lookup over the same body skips the leading non-apps and returns id 1.
  auto lookup = store_->Lookup({.Account = sampleAccount(), .BundleID = "com.a"});
  ASSERT_TRUE(lookup) << lookup.error().text();
  EXPECT_EQ(lookup->App.ID, 1);
}

// An empty store front and a letter code both miss the mapping; Search and Lookup wrap the same
// miss in different prefixes, and the empty request log shows that neither reached any endpoint.
TEST_F(StoreTest, SearchAndLookupRefuseAnUnknownStorefrontBeforeSending) {
  Account account = sampleAccount();
  account.StoreFront = "";
  auto search = store_->Search({.Account = account, .Term = "x", .Limit = 5});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().text(), "country code is invalid: country code mapping for store front () was not found");
  account.StoreFront = "US";
  auto lookup = store_->Lookup({.Account = account, .BundleID = "com.a"});
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error().text(),
            "failed to resolve the country code: country code mapping for store front (US) was not found");
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(StoreTest, LookupReturnsTheFirstMatch) {
  // Two matches for one bundle id: only the first comes back. The store front 143462-9,29 maps to
  // JP, and Lookup sends bundleId with limit=1 to /lookup in place of a term.
  fake_->enqueue(Endpoint::Lookup, fakes::searchAnswer({{.id = 7, .bundleId = "com.a.b", .name = "First"},
                                                        {.id = 8, .bundleId = "com.a.b", .name = "Second"}}));
  Account account = sampleAccount();
  account.StoreFront = "143462-9,29";
  auto out = store_->Lookup({.Account = account, .BundleID = "com.a.b"});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->App.ID, 7);
  EXPECT_EQ(out->App.Name, "First");
  auto seen = fake_->requests(Endpoint::Lookup);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/lookup");
  EXPECT_EQ(seen[0].query, "bundleId=com.a.b&country=JP&entity=software%2CiPadSoftware&limit=1&media=software");
}

TEST_F(StoreTest, LookupFailures) {
  // An empty result list and an answer with no results key both give "app not found", which is not
  // opaque.
  fake_->enqueue(Endpoint::Lookup, fakes::searchAnswer({}, 0));
  auto none = store_->Lookup({.Account = sampleAccount(), .BundleID = "com.none"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "app not found");
  EXPECT_FALSE(none.error().opaque()) << "a plain error";

  fake_->enqueue(Endpoint::Lookup, fakes::jsonAnswer("{}"));
  auto absent = store_->Lookup({.Account = sampleAccount(), .BundleID = "com.none"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text(), "app not found");

  // Where Search says "request failed" for a bad status, Lookup reports a 500 as "invalid
  // response", still attaching the HTTP result with its status code.
  fake_->enqueue(Endpoint::Lookup, fakes::searchAnswer({{.id = 1}}, {}, 500));
  auto bad = store_->Lookup({.Account = sampleAccount(), .BundleID = "com.a"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid response");
  auto* meta = appstore::storeErrorMetadata<http::Result<appstore::searchResult>>(bad.error());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->StatusCode, 500);
}

}  // namespace
}  // namespace appstoretest
