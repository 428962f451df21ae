// Purchase of a free app against the fake store.
#include <gtest/gtest.h>

#include "pkg/appstore/error.h"
#include "tests/pkg/appstore/store_fixture.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;
using fakes::Plist;

// Price 0 makes this app free, and its ID 42 is what the buy request carries as salableAdamId and
// inside origPage "Software-42".
const appstore::App kFreeApp{.ID = 42, .BundleID = "com.example.free", .Name = "Free", .Version = "1", .Price = 0};

// One successful answer is queued, so exactly one buy request is expected; the test then checks
// its method, host, path, headers and every plist field.
TEST_F(StoreTest, PurchaseSendsTheBuyRequest) {
  fake_->enqueue(Endpoint::Buy, fakes::buySuccess());
  auto ok = store_->Purchase({.Account = sampleAccount(), .App = kFreeApp});
  ASSERT_TRUE(ok) << ok.error().text();

  auto seen = fake_->requests(Endpoint::Buy);
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.host, hosts_->authHost());
  EXPECT_EQ(r.path, "/WebObjects/MZFinance.woa/wa/buyProduct");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.header("Content-Type"), "application/x-apple-plist");
  EXPECT_EQ(r.header("iCloud-DSID"), "1000000001");
  EXPECT_EQ(r.header("X-Dsid"), "1000000001");
  EXPECT_EQ(r.header("X-Apple-Store-Front"), "143441-1,29");
  EXPECT_EQ(r.header("X-Token"), "password-token");
  ASSERT_TRUE(r.plist) << r.plistError;
  // The body must carry exactly these twelve keys, compared as an ordered list, so an added or
  // dropped field fails here before any value is checked.
  EXPECT_EQ(r.plist->keys(),
            (std::vector<std::string>{"appExtVrsId", "buyWithoutAuthorization", "guid", "hasAskedToFulfillPreorder",
                                      "hasDoneAgeCheck", "needDiv", "origPage", "origPageLocation", "price",
                                      "pricingParameters", "productType", "salableAdamId"}));
  // Every field but salableAdamId is sent as a plist string, even the flag-like "true" and the
  // numeric "0", so the type is checked as well as the text.
  const std::pair<const char*, const char*> strings[] = {
      {"appExtVrsId", "0"},
      {"buyWithoutAuthorization", "true"},
      {"guid", kGuid},
      {"hasAskedToFulfillPreorder", "true"},
      {"hasDoneAgeCheck", "true"},
      {"needDiv", "0"},
      {"origPage", "Software-42"},
      {"origPageLocation", "Buy"},
      {"price", "0"},
      {"pricingParameters", "STDQ"},
      {"productType", "C"},
  };
  for (const auto& [key, want] : strings) {
    ASSERT_TRUE(r.field(key)->isString()) << key;
    EXPECT_EQ(r.field(key)->text(), want) << key;
  }
  // salableAdamId is the one integer field and equals the app's ID.
  ASSERT_TRUE(r.field("salableAdamId")->isInteger());
  EXPECT_EQ(r.field("salableAdamId")->integer(), 42);
}

// The device identifier is fetched before the price is checked: with a working machine a paid app
// gets the "not supported" error, but when the machine fails, the MAC error wins even for the paid
// app. Neither call reaches the store.
TEST_F(StoreTest, PurchaseRefusesPaidAppsAfterTheDeviceIdentifier) {
  appstore::App paid = kFreeApp;
  paid.Price = 0.99;
  auto refused = store_->Purchase({.Account = sampleAccount(), .App = paid});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "purchasing paid apps is not supported");

  machine_->failWith = util::newError("could not find network interfaces");
  auto noMac = store_->Purchase({.Account = sampleAccount(), .App = paid});
  ASSERT_FALSE(noMac);
  EXPECT_EQ(noMac.error().text(), "failed to get mac address: could not find network interfaces");
  EXPECT_TRUE(fake_->requests().empty());
}

// A first "temporarily unavailable" answer leads to exactly one retry with GAME pricing instead of
// STDQ.
TEST_F(StoreTest, PurchaseTriesGamePricingOnceWhenTemporarilyUnavailable) {
  fake_->enqueue(Endpoint::Buy, fakes::buyTemporarilyUnavailable());
  fake_->enqueue(Endpoint::Buy, fakes::buySuccess());
  ASSERT_TRUE(store_->Purchase({.Account = sampleAccount(), .App = kFreeApp}));
  auto seen = fake_->requests(Endpoint::Buy);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].field("pricingParameters")->text(), "GAME");
  std::string first = seen[0].body;
  // 21 is the length of "<string>STDQ</string>" (8 + 4 + 9), so after this swap the first body
  // should equal the retry's body byte for byte.
  first.replace(first.find("<string>STDQ</string>"), 21, "<string>GAME</string>");
  EXPECT_EQ(seen[1].body, first) << "identical but for the pricing parameter";
  EXPECT_EQ(seen[1].headers, seen[0].headers);
}

TEST_F(StoreTest, PurchaseFailureRules) {
  // These answers look like buy documents but bend the rules: status 1 and an unknown document
  // type both give the generic failure, while a missing status counts as success.
  fakes::Answer wrongDoc = fakes::plistAnswer(Plist::dict({{"jingleDocType", "purchaseSuccess"}, {"status", 1}}));
  fakes::Answer otherDoc = fakes::plistAnswer(Plist::dict({{"jingleDocType", "other"}, {"status", 0}}));
  fakes::Answer noStatus = fakes::plistAnswer(Plist::dict({{"jingleDocType", "purchaseSuccess"}}));
  struct Case {
    const char* name;
    std::vector<fakes::Answer> answers;
    std::string want;  // empty: success
    // The sentinel error the result must wrap, or null when only the text is checked.
    const util::Error* inside;
    size_t requests;
  };
  // The last column is the expected number of buy requests. Two requests show the GAME retry
  // happened, and the message then names 'GAME' instead of 'STDQ'.
  const Case cases[] = {
      {"unavailable twice",
       {fakes::buyTemporarilyUnavailable(), fakes::buyTemporarilyUnavailable()},
       "failed to purchase item with param 'GAME': item is temporarily unavailable",
       &appstore::ErrItemIsTemporarilyUnavailable,
       2},
      {"unavailable then token expired",
       {fakes::buyTemporarilyUnavailable(), fakes::buyPasswordTokenExpired()},
       "failed to purchase item with param 'GAME': password token is expired",
       &appstore::ErrPasswordTokenIsExpired,
       2},
      {"token expired",
       {fakes::buyPasswordTokenExpired()},
       "failed to purchase item with param 'STDQ': password token is expired",
       &appstore::ErrPasswordTokenIsExpired,
       1},
      {"subscription required",
       {fakes::buySubscriptionRequired()},
       "failed to purchase item with param 'STDQ': subscription required",
       &appstore::ErrSubscriptionRequired,
       1},
      {"subscription message with 2059 is unavailable",
       {fakes::buyFailure("2059", "Subscription Required"), fakes::buySuccess()},
       "",
       nullptr,
       2},
      {"subscription message with 2034",
       {fakes::buyFailure("2034", "Subscription Required")},
       "failed to purchase item with param 'STDQ': subscription required",
       &appstore::ErrSubscriptionRequired,
       1},
      {"other failure with message",
       {fakes::buyFailure("1010", "Not available in your country.")},
       "failed to purchase item with param 'STDQ': Not available in your country.",
       nullptr,
       1},
      {"other failure without message",
       {fakes::buyFailure("1010", "")},
       "failed to purchase item with param 'STDQ': something went wrong",
       nullptr,
       1},
      {"status 500",
       {fakes::buyLicenseExists()},
       "failed to purchase item with param 'STDQ': license already exists",
       nullptr,
       1},
      {"success document with status 1",
       {wrongDoc},
       "failed to purchase item with param 'STDQ': failed to purchase app",
       nullptr,
       1},
      {"other document", {otherDoc}, "failed to purchase item with param 'STDQ': failed to purchase app", nullptr, 1},
      {"success without status", {noStatus}, "", nullptr, 1},
  };
  // The fake is reset before each case, so each case's answers and request count begin empty.
  for (const auto& c : cases) {
    fake_->reset();
    for (const auto& a : c.answers) fake_->enqueue(Endpoint::Buy, a);
    auto got = store_->Purchase({.Account = sampleAccount(), .App = kFreeApp});
    // The request count is checked before the outcome, so the retry behaviour is verified even in
    // the cases that succeed.
    EXPECT_EQ(fake_->requests(Endpoint::Buy).size(), c.requests) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.want) << c.name;
    // A listed sentinel must be reachable through the "failed to purchase item" prefix with
    // util::is, but the returned error itself is never the bare sentinel.
    if (c.inside) {
      EXPECT_TRUE(util::is(got.error(), *c.inside)) << c.name << ": found through the prefix";
      EXPECT_FALSE(got.error().same(*c.inside)) << c.name << ": never bare";
    }
  }
}

// A 200 answer whose body is not a plist makes the request step fail, and that failure is wrapped
// under the same purchase prefix as the store's own refusals.
TEST_F(StoreTest, PurchaseTransportFailureIsWrapped) {
  fake_->enqueue(Endpoint::Buy, fakes::textAnswer(200, "not a plist <"));
  auto got = store_->Purchase({.Account = sampleAccount(), .App = kFreeApp});
  ASSERT_FALSE(got);
  // Only the prefix is compared, because the XML parser's own message follows it.
  EXPECT_TRUE(got.error().text().starts_with(
      "failed to purchase item with param 'STDQ': request failed: failed to unmarshal xml: "))
      << got.error().text();
}

}  // namespace
}  // namespace appstoretest
