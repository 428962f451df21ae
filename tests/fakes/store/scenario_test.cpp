/*
 * Runs the scenario behind a real fake store over HTTPS and checks each endpoint as a client would
 * meet it. SetUp writes two package files and the scenario into a temporary directory, loads it,
 * starts a FakeStore with the test certificate and makes the scenario its fallback. The helpers
 * login, ticket and buy send property-list bodies in the shape the scenario checks and parse the
 * answers. Tests within one fixture share the scenario's licence state, so a purchase made earlier
 * in a test changes what later tickets return. The last test starts the store program as a child
 * process and checks its output line, redirect and request log.
 */
#include "tests/fakes/store/scenario.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/fakes/store/base64.h"
#include "tests/fakes/store/fake_store.h"
#include "tests/fakes/store/test_https.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace fakes {
namespace {

using selftest::fetch;
using selftest::HttpsReply;
using selftest::HttpsRequest;
using selftest::plistBody;

// Jane has a two-factor code and owns nothing; plain owns app 42; off is disabled; app 77 has no
// sinfs and no package and expects "GAME" pricing parameters.
const char* kScenario = R"({
  "pod": 31,
  "accounts": [
    {"appleId": "Jane@Example.com", "password": "secret", "authCode": "123456", "dsPersonId": "1001",
     "passwordToken": "tok-1001", "firstName": "Jane", "lastName": "Doe", "storeFront": "143441-1,29"},
    {"appleId": "plain@example.com", "password": "pw", "dsPersonId": "1002", "owns": [42]},
    {"appleId": "off@example.com", "password": "pw", "dsPersonId": "1003", "disabled": true}
  ],
  "apps": [
    {"id": 42, "bundleId": "com.example.notes", "name": "Example Notes", "version": "2.0", "countries": ["US"],
     "sinfs": [{"id": 0, "data": "AAEC"}],
     "versions": [
       {"id": 800, "displayVersion": "1.0", "releaseDate": "2020-01-02T03:04:05Z", "package": "pkgs/notes-1.0.ipa"},
       {"id": 801, "displayVersion": "2.0", "releaseDate": "2021-01-02T03:04:05Z", "package": "pkgs/notes-2.0.ipa"}
     ]},
    {"id": 77, "bundleId": "com.example.game", "name": "Example Game", "version": "1.0",
     "pricingParameters": "GAME", "versions": [{"id": 900, "displayVersion": "1.0"}]}
  ]
})";

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package paths in kScenario are relative, so they resolve against dir_ because load takes
    // the directory of store.json.
    std::filesystem::create_directories(dir_ / "pkgs");
    std::ofstream(dir_ / "pkgs/notes-1.0.ipa") << "package one";
    std::ofstream(dir_ / "pkgs/notes-2.0.ipa") << "package two";
    std::ofstream(dir_ / "store.json") << kScenario;
    auto scenario = Scenario::load(dir_ / "store.json");
    ASSERT_TRUE(scenario) << scenario.error().text();
    scenario_ = *scenario;
    auto s = FakeStore::start({.certPath = pki_.cert, .keyPath = pki_.key});
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    // The lambda holds its own copy of the shared pointer, so the scenario lives as long as the
    // store keeps the callback.
    store_->setFallback([sc = scenario_](const RecordedRequest& r) { return sc->answer(r); });
  }

  // Every request goes to this fixture's store port with the test CA, whatever host name the URL
  // carries.
  HttpsReply send(HttpsRequest r) { return fetch(r, pki_.ca, store_->port()); }

  Plist login(const std::string& appleId, const std::string& password, const std::string& path,
              HttpsReply* raw = nullptr) {
    // The body holds all six keys authenticate requires, so only the account, password and path
    // decide the answer.
    HttpsReply reply = send({.method = "POST",
                             .url = store_->url("buy.store.test", path),
                             .headers = {"Content-Type: application/x-www-form-urlencoded"},
                             .body = plistBody({{"appleId", appleId},
                                                {"attempt", "2"},
                                                {"guid", "AABBCCDDEEFF"},
                                                {"password", password},
                                                {"rmp", "0"},
                                                {"why", "signIn"}})});
    if (raw) *raw = reply;
    // A body that is not a property list fails the expectation, and an empty dictionary is
    // returned so the caller can still run.
    auto body = Plist::parse(reply.body);
    EXPECT_TRUE(body) << reply.status << " " << reply.body;
    return body ? *body : Plist();
  }

  Plist ticket(const std::string& dsid, std::int64_t appId, const char* version = nullptr) {
    // salableAdamId is passed as a second group so it is written as an integer, which ticket()
    // requires.
    std::string body = version ? plistBody({{"creditDisplay", ""}, {"externalVersionId", version}, {"guid", "AA"}},
                                           {{"salableAdamId", appId}})
                               : plistBody({{"creditDisplay", ""}, {"guid", "AA"}}, {{"salableAdamId", appId}});
    HttpsReply reply =
        send({.method = "POST",
              .url = store_->url("p25-buy.store.test", std::string(kTicketPath) + "?guid=AA"),
              .headers = {"Content-Type: application/x-apple-plist", "X-Dsid: " + dsid, "iCloud-DSID: " + dsid},
              .body = body});
    auto parsed = Plist::parse(reply.body);
    EXPECT_TRUE(parsed) << reply.body;
    return parsed ? *parsed : Plist();
  }

  Plist buy(const std::string& dsid, const std::string& token, std::int64_t appId, const char* params,
            long* status = nullptr) {
    HttpsReply reply =
        send({.method = "POST",
              .url = store_->url("buy.store.test", kBuyPath),
              .headers = {"Content-Type: application/x-apple-plist", "X-Dsid: " + dsid, "X-Token: " + token,
                          "X-Apple-Store-Front: 143441-1,29"},
              .body = plistBody({{"guid", "AA"}, {"price", "0"}, {"pricingParameters", params}, {"productType", "C"}},
                                {{"salableAdamId", appId}})});
    if (status) *status = reply.status;
    auto parsed = Plist::parse(reply.body);
    EXPECT_TRUE(parsed) << reply.body;
    return parsed ? *parsed : Plist();
  }

  static std::string text(const Plist& p, const char* key) {
    const Plist* v = p.find(key);
    // Returns "<absent>" for a missing key, so a test can tell an absent key from an empty one.
    return v ? v->text() : "<absent>";
  }

  selftest::Pki pki_ = selftest::testPki();
  testsupport::TempDir dir_;
  std::shared_ptr<Scenario> scenario_;
  std::unique_ptr<FakeStore> store_;
};

TEST_F(ScenarioTest, FirstLoginAttemptIsRedirectedToThePod) {
  HttpsReply reply;
  Plist body = login("Jane@Example.com", "secret", std::string(kAuthenticatePath), &reply);
  // The login goes to the plain address, which only redirects to the pod with this scenario's pod,
  // 31.
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), store_->url("buy.store.test", podAuthenticatePath(31)));
  // The redirect still carries a property-list body, one with no keys.
  EXPECT_TRUE(body.keys().empty());
}

TEST_F(ScenarioTest, LoginAnswersByAccountPasswordAndCode) {
  struct Case {
    const char* appleId;
    const char* password;
    const char* failureType;
    const char* customerMessage;
  } cases[] = {
      {"Jane@Example.com", "secret", "<absent>", "MZFinance.BadLogin.Configurator_message"},
      {"Jane@Example.com", "secret000000", "-20101", "Your Apple ID or password was entered incorrectly."},
      {"nobody@example.com", "secret", "-20101", "Your Apple ID or password was entered incorrectly."},
      {"plain@example.com", "wrong", "-20101", "Your Apple ID or password was entered incorrectly."},
      {"off@example.com", "pw", "<absent>", "Your account is disabled."},
  };
  std::string pod = podAuthenticatePath(31);
  for (const auto& c : cases) {
    Plist body = login(c.appleId, c.password, pod);
    EXPECT_EQ(text(body, "failureType"), c.failureType) << c.appleId << " " << c.password;
    EXPECT_EQ(text(body, "customerMessage"), c.customerMessage) << c.appleId << " " << c.password;
    EXPECT_EQ(body.find("passwordToken"), nullptr);
  }
}

TEST_F(ScenarioTest, LoginWithCodeSucceedsWithStorefrontTokenAndCookies) {
  HttpsReply reply;
  // Lower case still finds Jane, and "secret123456" is her password followed by her code.
  Plist body = login("jane@example.com", "secret123456", podAuthenticatePath(31), &reply);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("X-Set-Apple-Store-Front"), "143441-1,29");
  EXPECT_EQ(text(body, "passwordToken"), "tok-1001");
  EXPECT_EQ(text(body, "dsPersonId"), "1001");
  EXPECT_EQ(body.find("failureType"), nullptr);
  const Plist* info = body.find("accountInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(text(*info, "appleId"), "Jane@Example.com") << "the store's spelling, not the typed one";
  EXPECT_EQ(text(*info->find("address"), "firstName"), "Jane");
  auto cookies = reply.headerValues("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  // The domain "store.test" comes from the host buy.store.test by dropping its first label.
  EXPECT_EQ(cookies[0], "mz_at0-1001=" + base64Encode("tok-1001") + "; Path=/; Domain=store.test; Secure");
  EXPECT_EQ(cookies[1], "itspod=31; Path=/; Domain=store.test");

  // An account without a code signs in with its password alone.
  Plist plain = login("plain@example.com", "pw", podAuthenticatePath(31));
  EXPECT_EQ(text(plain, "dsPersonId"), "1002");
}

TEST_F(ScenarioTest, LoginRequestLackingKeysIsNamed) {
  HttpsReply reply = send({.method = "POST",
                           .url = store_->url("buy.store.test", podAuthenticatePath(31)),
                           .body = plistBody({{"appleId", "plain@example.com"}, {"password", "pw"}})});
  auto body = Plist::parse(reply.body);
  ASSERT_TRUE(body);
  EXPECT_EQ(text(*body, "failureType"), "5002");
  // The body lacks four keys; "attempt" is named because it is the first missing one in the order
  // checked.
  EXPECT_EQ(text(*body, "customerMessage"), "fake store: body lacks \"attempt\"");
}

TEST_F(ScenarioTest, SearchAndLookupFilterByTermCountryAndLimit) {
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"/search?country=US&entity=software%2CiPadSoftware&limit=5&media=software&term=example", {42, 77}},
      {"/search?country=US&entity=software&limit=1&media=software&term=EXAMPLE", {42}},
      {"/search?country=GB&entity=software&limit=5&media=software&term=example", {77}},
      {"/search?country=US&entity=software&limit=5&media=software&term=example+game", {77}},
      {"/search?country=US&entity=software&limit=5&media=software&term=", {}},
      {"/lookup?bundleId=com.example.notes&country=US&entity=software&limit=1&media=software", {42}},
      {"/lookup?bundleId=com.example&country=US&entity=software&limit=1&media=software", {}},
  };
  for (const auto& c : cases) {
    HttpsReply reply = send({.url = store_->url("search.store.test", c.query)});
    ASSERT_EQ(reply.status, 200) << c.query;
    auto j = nlohmann::json::parse(reply.body);
    std::vector<std::int64_t> ids;
    for (const auto& r : j["results"]) ids.push_back(r["trackId"]);
    EXPECT_EQ(ids, c.ids) << c.query;
    EXPECT_EQ(j["resultCount"], c.ids.size()) << c.query;
  }
  // "many" is not a number, so the search answers 400.
  HttpsReply bad = send({.url = store_->url("search.store.test", "/search?country=US&term=x&limit=many")});
  EXPECT_EQ(bad.status, 400);
}

// The road of a download: no licence, purchase, then versions, metadata, package and sinfs.
TEST_F(ScenarioTest, LicenceRequiredThenPurchaseThenTicketsAndPackage) {
  // Account 1001 owns nothing at start, so the first ticket for 42 fails with failure type 9610.
  EXPECT_EQ(text(ticket("1001", 42), "failureType"), "9610");
  EXPECT_FALSE(scenario_->owns("1001", 42));

  long status = 0;
  Plist bought = buy("1001", "tok-1001", 42, "STDQ", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(text(bought, "jingleDocType"), "purchaseSuccess");
  ASSERT_NE(bought.find("status"), nullptr);
  EXPECT_EQ(bought.find("status")->integer(), 0);
  EXPECT_TRUE(scenario_->owns("1001", 42));
  // The second purchase of the same app finds the licence and gets status 500.
  buy("1001", "tok-1001", 42, "STDQ", &status);
  EXPECT_EQ(status, 500) << "a second purchase finds the licence";

  Plist latest = ticket("1001", 42);
  EXPECT_EQ(latest.find("failureType"), nullptr);
  const Plist* items = latest.find("songList");
  ASSERT_TRUE(items && items->items().size() == 1);
  const Plist& item = items->items()[0];
  const Plist* m = item.find("metadata");
  ASSERT_NE(m, nullptr);
  const Plist* ids = m->find("softwareVersionExternalIdentifiers");
  ASSERT_TRUE(ids && ids->isArray() && ids->items().size() == 2);
  EXPECT_EQ(ids->items()[0].integer(), 800);
  EXPECT_EQ(ids->items()[1].integer(), 801);
  // Without a requested version the latest, 801, is served, while the list names both versions.
  EXPECT_EQ(m->find("softwareVersionExternalIdentifier")->integer(), 801);
  EXPECT_EQ(text(*m, "bundleShortVersionString"), "2.0");
  std::string port = std::to_string(store_->port());
  // The URL keeps the Host the ticket was sent to, including the port.
  EXPECT_EQ(text(item, "URL"), "https://p25-buy.store.test:" + port + "/packages/42/801.ipa");
  const Plist* sinfs = item.find("sinfs");
  ASSERT_TRUE(sinfs && sinfs->items().size() == 1);
  // The sinf comes from the scenario's base64 data, decoded at load.
  EXPECT_EQ(sinfs->items()[0].find("sinf")->text(), std::string("\x00\x01\x02", 3));

  Plist old = ticket("1001", 42, "800");
  const Plist& oldItem = old.find("songList")->items()[0];
  EXPECT_EQ(text(*oldItem.find("metadata"), "bundleShortVersionString"), "1.0");
  EXPECT_EQ(text(*oldItem.find("metadata"), "releaseDate"), "2020-01-02T03:04:05Z");
  // The md5 is of the file written in SetUp for version 800, computed when the scenario loaded.
  EXPECT_EQ(text(oldItem, "md5"), "6ba81a020b1f772740dec4254124e9f6");

  HttpsReply package = send({.url = text(oldItem, "URL")});
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(package.body, "package one");
  // No version 999 exists, so the package path finds nothing.
  EXPECT_EQ(send({.url = store_->url("p25-buy.store.test", "/packages/42/999.ipa")}).status, 404);

  // An unknown version and an unknown app both give failure type 1010.
  EXPECT_EQ(text(ticket("1001", 42, "999"), "failureType"), "1010");
  EXPECT_EQ(text(ticket("1001", 5), "failureType"), "1010");
  // dsid 4242 names no account, which gives the expired-token failure type 2034.
  EXPECT_EQ(text(ticket("4242", 42), "failureType"), "2034");
}

TEST_F(ScenarioTest, SinfsDefaultToTheAccountsAndAppsIdentity) {
  Plist t = ticket("1002", 42);  // owns 42 from the start
  EXPECT_EQ(t.find("failureType"), nullptr);
  // Account 1002 has no token in kScenario, so its token is the default "token-1002"; "GAME"
  // matches app 77's pricing parameters.
  buy("1002", "token-1002", 77, "GAME");
  Plist game = ticket("1002", 77);
  const Plist& item = game.find("songList")->items()[0];
  EXPECT_EQ(item.find("sinfs")->items()[0].find("sinf")->text(), "sinf:1002:77");
  // Version 900 has no package, so its md5 is empty and the answer carries no md5 key.
  EXPECT_EQ(item.find("md5"), nullptr) << "a version without a package has no md5";
  // Fetching its URL gives 404 because package() skips versions without a package.
  EXPECT_EQ(send({.url = text(item, "URL")}).status, 404);
}

TEST_F(ScenarioTest, PurchaseChecksTokenAndPricingParameters) {
  EXPECT_EQ(text(buy("1001", "stale", 42, "STDQ"), "failureType"), "2034");
  // "STDQ" for an app expecting "GAME" gives failure type 2059 and grants no licence.
  EXPECT_EQ(text(buy("1001", "tok-1001", 77, "STDQ"), "failureType"), "2059");
  EXPECT_FALSE(scenario_->owns("1001", 77));
  Plist game = buy("1001", "tok-1001", 77, "GAME");
  EXPECT_EQ(text(game, "jingleDocType"), "purchaseSuccess");
  EXPECT_TRUE(scenario_->owns("1001", 77));
  // App 42 expects "STDQ", so "GAME" is a mismatch other than STDQ and is answered as malformed.
  EXPECT_EQ(text(buy("1001", "tok-1001", 42, "GAME"), "failureType"), "5002");
  EXPECT_EQ(text(buy("1001", "tok-1001", 12345, "STDQ"), "failureType"), "1010");
}

TEST(ScenarioParse, ReportsWhatIsWrong) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"[]", "must be a JSON object"},
      {"{", "parse error"},
      {R"({"accounts": [{"password": "x", "dsPersonId": "1"}]})", "accounts[0]: \"appleId\" must be a text"},
      {R"({"apps": [{"id": "42", "bundleId": "b", "name": "n"}]})", "apps[0]: \"id\" must be an integer"},
      {R"({"apps": [{"id": 42, "bundleId": "b", "name": "n"}]})", "apps[0]: needs at least one version"},
      {R"({"apps": [{"id": 42, "bundleId": "b", "name": "n", "versions": [{"id": 1, "package": "nope.ipa"}]}]})",
       "apps[0]: cannot open package"},
      {R"({"apps": [{"id": 42, "bundleId": "b", "name": "n", "sinfs": [{"data": "!!"}], "versions": [{"id": 1}]}]})",
       "sinf data is not base64"},
  };
  for (const auto& c : cases) {
    // The base directory names no real place, so a relative package path cannot be opened.
    auto s = Scenario::parse(c.json, "/nonexistent");
    ASSERT_FALSE(s) << c.json;
    EXPECT_NE(s.error().text().find(c.text), std::string::npos) << s.error().text();
  }
}

// The program: starts on an ephemeral port, answers from its scenario, logs, stops on SIGTERM.
TEST_F(ScenarioTest, ProgramServesTheScenarioAndLogsRequests) {
  // dir_ converts to a path that joins with "/" and then to a string.
  std::string log = dir_ / "requests.jsonl";
  std::string scenarioPath = dir_ / "store.json";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes into the pipe, and the child closes the read end it does not use.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {FAKE_STORE_PROGRAM, "--cert",     pki_.cert, "--key", pki_.key,
                                   "--scenario",       scenarioPath, "--log",   log};
  std::vector<char*> argv;
  // argv points into the strings in args, so args must outlive the posix_spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, FAKE_STORE_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so read returns 0 if the child exits before printing a line.
  close(out[1]);

  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string prefix = "listening on https://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  // The port is whatever the program chose and printed after the prefix.
  int port = std::stoi(line.substr(prefix.size()));

  HttpsReply reply = fetch({.method = "POST",
                            .url = "https://buy.store.test:" + std::to_string(port) + std::string(kAuthenticatePath),
                            .body = plistBody({{"appleId", "plain@example.com"}}, {{"n", 7}})},
                           pki_.ca, port);
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(reply.header("Location"), "https://buy.store.test:" + std::to_string(port) + podAuthenticatePath(31));

  // SIGTERM must stop the program with exit status 0.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(log);
  std::string logged;
  // The first log line is the one request sent above.
  ASSERT_TRUE(std::getline(in, logged));
  auto j = nlohmann::json::parse(logged);
  EXPECT_EQ(j["endpoint"], "authenticate");
  EXPECT_EQ(j["path"], std::string(kAuthenticatePath));
  EXPECT_EQ(j["plist"]["appleId"], "plain@example.com");
  // The logged plist keeps "n" as a number rather than text.
  EXPECT_EQ(j["plist"]["n"], 7);
}

}  // namespace
}  // namespace fakes
