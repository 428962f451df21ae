/*
 * Checks that each answer builder produces the status, headers and body keys the client reads.
 * Property-list bodies are parsed back with Plist::parse and checked key by key through
 * expectBody, JSON bodies through nlohmann::json, and headers through headerOf. The failure
 * answers run from one table, each under its own SCOPED_TRACE so a failing check names its case.
 */
#include "tests/fakes/store/answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fakes {
namespace {

// One expected key of a parsed body; set at most one of text and integer, since text is checked
// first when both are set.
struct Expect {
  std::string key;
  std::optional<std::string> text;      // a string value, or
  std::optional<std::int64_t> integer;  // an integer value, or neither: the key must be absent
};

// An unparsable body records a fatal failure that prints the raw body and returns from this
// helper; a wrong type or value gives failures naming the key, and an empty list only checks that
// the body parses.
void expectBody(const Answer& a, const std::vector<Expect>& expects) {
  auto body = Plist::parse(a.body);
  ASSERT_TRUE(body) << body.error().text() << "\n" << a.body;
  for (const auto& e : expects) {
    const Plist* v = body->find(e.key);
    if (e.text) {
      ASSERT_NE(v, nullptr) << e.key;
      EXPECT_TRUE(v->isString()) << e.key;
      EXPECT_EQ(v->text(), *e.text) << e.key;
    } else if (e.integer) {
      ASSERT_NE(v, nullptr) << e.key;
      EXPECT_TRUE(v->isInteger()) << e.key;
      EXPECT_EQ(v->integer(), *e.integer) << e.key;
    } else {
      EXPECT_EQ(v, nullptr) << e.key << " should be absent";
    }
  }
}

// Returns the first header whose name matches exactly, case included, or an empty string, so an
// absent header and an empty one look the same.
std::string headerOf(const Answer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers)
    if (k == name) return v;
  return "";
}

TEST(Answers, StoreFailureAnswersCarryTheFieldsTheClientTests) {
  // Each case pairs a built answer with its expected HTTP status and body keys; an Expect with
  // neither value, such as {"customerMessage", {}, {}} for authTryAgain() with its default empty
  // message, requires the key to be missing.
  struct Case {
    const char* name;
    Answer answer;
    int status;
    std::vector<Expect> expects;
  } cases[] = {
      {"try again", authTryAgain(), 200, {{"failureType", "-5000", {}}, {"customerMessage", {}, {}}}},
      {"code",
       authCodeRequired(),
       200,
       {{"failureType", {}, {}}, {"customerMessage", "MZFinance.BadLogin.Configurator_message", {}}}},
      {"disabled",
       authDisabled(),
       200,
       {{"failureType", {}, {}}, {"customerMessage", "Your account is disabled.", {}}}},
      {"auth failure",
       authFailure("-20101", "Wrong"),
       200,
       {{"failureType", "-20101", {}}, {"customerMessage", "Wrong", {}}}},
      {"licence", ticketLicenseRequired(), 200, {{"failureType", "9610", {}}}},
      {"token", ticketPasswordTokenExpired(), 200, {{"failureType", "2034", {}}}},
      {"ticket other", ticketFailure("1010", "", 500), 500, {{"failureType", "1010", {}}, {"customerMessage", {}, {}}}},
      {"buy ok", buySuccess(), 200, {{"jingleDocType", "purchaseSuccess", {}}, {"status", {}, 0}}},
      {"buy 2059", buyTemporarilyUnavailable(), 200, {{"failureType", "2059", {}}}},
      {"buy subscription",
       buySubscriptionRequired(),
       200,
       {{"failureType", {}, {}}, {"customerMessage", "Subscription Required", {}}}},
      {"buy 2034", buyPasswordTokenExpired(), 200, {{"failureType", "2034", {}}}},
      {"buy exists", buyLicenseExists(), 500, {{"failureType", {}, {}}, {"jingleDocType", {}, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answer.status, c.status);
    expectBody(c.answer, c.expects);
  }
}

TEST(Answers, RedirectHasLocationAndADecodableBody) {
  Answer a = authRedirect("https://buy.store.test:1/pod/7/x");
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(headerOf(a, "Location"), "https://buy.store.test:1/pod/7/x");
  expectBody(a, {});

  // authRedirectToPod takes host and port from the request's Host, so the 4443 recorded here
  // reappears in the address without any store running.
  RecordedRequest r;
  r.host = "buy.store.test:4443";
  Answer pod = authRedirectToPod(7)(r);
  EXPECT_EQ(headerOf(pod, "Location"), "https://buy.store.test:4443/pod/7/WebObjects/MZFinance.woa/wa/authenticate");
}

TEST(Answers, LoginSuccessLeavesOutEmptyParts) {
  // The default StoreAccount fills every field, so the storefront header, dsPersonId and both
  // address names must all appear.
  Answer full = authSuccess({});
  EXPECT_EQ(headerOf(full, "X-Set-Apple-Store-Front"), "143441-1,29");
  expectBody(full, {{"dsPersonId", "1000000001", {}}, {"passwordToken", "password-token", {}}});
  auto body = Plist::parse(full.body);
  ASSERT_TRUE(body);
  const Plist* info = body->find("accountInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->find("appleId")->text(), "user@example.com");
  EXPECT_EQ(info->find("address")->find("firstName")->text(), "Jane");
  EXPECT_EQ(info->find("address")->find("lastName")->text(), "Doe");

  // Emptying dsPersonId, both names and storeFront must drop that key, the whole address
  // dictionary and the header, while the untouched passwordToken stays.
  Answer bare = authSuccess({.dsPersonId = "", .firstName = "", .lastName = "", .storeFront = ""});
  EXPECT_EQ(headerOf(bare, "X-Set-Apple-Store-Front"), "");
  expectBody(bare, {{"dsPersonId", {}, {}}, {"passwordToken", "password-token", {}}});
  auto bareBody = Plist::parse(bare.body);
  ASSERT_TRUE(bareBody);
  EXPECT_EQ(bareBody->find("accountInfo")->find("address"), nullptr);
}

TEST(Answers, TicketItemHasUrlSinfsAndVersionMetadata) {
  // name is empty and itemId stays 0, so the metadata must leave out "itemId", as the last check
  // of this test confirms.
  Plist metadata = versionMetadata({.bundleId = "com.example.app",
                                    .displayVersion = "1.2",
                                    .releaseDate = "2021-03-04T05:06:07Z",
                                    .externalVersionId = 802,
                                    .externalVersionIds = {800, 801, 802}});
  // The first sinf holds non-text bytes and must come back as a Data value with the same two
  // bytes, not as a string.
  Answer a = ticketAnswer({{.url = "https://p25-buy.store.test:1/packages/a.ipa",
                            .md5 = "abc",
                            .sinfs = {{0, std::string("\x01\x02", 2)}, {1, "second"}},
                            .metadata = metadata}});
  auto body = Plist::parse(a.body);
  ASSERT_TRUE(body) << body.error().text();
  const Plist* list = body->find("songList");
  ASSERT_TRUE(list && list->isArray());
  ASSERT_EQ(list->items().size(), 1u);
  const Plist& item = list->items()[0];
  EXPECT_EQ(item.find("URL")->text(), "https://p25-buy.store.test:1/packages/a.ipa");
  EXPECT_EQ(item.find("md5")->text(), "abc");
  const Plist* sinfs = item.find("sinfs");
  ASSERT_EQ(sinfs->items().size(), 2u);
  EXPECT_EQ(sinfs->items()[0].find("id")->integer(), 0);
  EXPECT_EQ(sinfs->items()[0].find("sinf")->kind(), Plist::Kind::Data);
  EXPECT_EQ(sinfs->items()[0].find("sinf")->text(), std::string("\x01\x02", 2));
  EXPECT_EQ(sinfs->items()[1].find("id")->integer(), 1);
  const Plist* m = item.find("metadata");
  EXPECT_EQ(m->find("bundleShortVersionString")->text(), "1.2");
  EXPECT_EQ(m->find("releaseDate")->text(), "2021-03-04T05:06:07Z");
  EXPECT_EQ(m->find("softwareVersionExternalIdentifier")->integer(), 802);
  const Plist* ids = m->find("softwareVersionExternalIdentifiers");
  ASSERT_TRUE(ids && ids->isArray());
  ASSERT_EQ(ids->items().size(), 3u);
  EXPECT_EQ(ids->items()[2].integer(), 802);
  EXPECT_EQ(m->find("itemId"), nullptr);
}

TEST(Answers, SearchAnswerUsesTheAppKeys) {
  // A resultCount of 3 is passed with only one app, showing the count is not taken from the list
  // when given; the last check covers the default for an empty list, 0.
  Answer a = searchAnswer({{42, "com.example.app", "Example", "2.0", 0.99}}, 3);
  auto j = nlohmann::json::parse(a.body);
  EXPECT_EQ(a.contentType, "application/json");
  EXPECT_EQ(j["resultCount"], 3);
  ASSERT_EQ(j["results"].size(), 1u);
  EXPECT_EQ(j["results"][0]["trackId"], 42);
  EXPECT_EQ(j["results"][0]["bundleId"], "com.example.app");
  EXPECT_EQ(j["results"][0]["trackName"], "Example");
  EXPECT_EQ(j["results"][0]["version"], "2.0");
  EXPECT_DOUBLE_EQ(j["results"][0]["price"].get<double>(), 0.99);
  EXPECT_EQ(nlohmann::json::parse(searchAnswer({}).body)["resultCount"], 0);
}

}  // namespace
}  // namespace fakes
