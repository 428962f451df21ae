// Store operations against a store that answers with hostile bodies, loops or stalls:
// each fails with the usual wrapped error, within the client's bounds, and no answer
// crashes the process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fakes/store/stall_server.h"
#include "tests/pkg/appstore/store_fixture.h"
#include "tests/support/binary_plist.h"

namespace appstoretest {
namespace {

using fakes::Endpoint;
using namespace std::chrono_literals;

using testsupport::bigEndian;
using testsupport::binaryPlist;

// Builds an answer with any body and content type, so a test can send bytes that the helpers for
// well-formed answers would never produce. The status defaults to 200, so each failure comes from
// the body alone.
fakes::Answer rawAnswer(std::string body, std::string contentType, int status = 200) {
  fakes::Answer a;
  a.status = status;
  a.contentType = std::move(contentType);
  a.body = std::move(body);
  return a;
}

// A plain suffix test. Each hostile case fixes only the decoder's message at the end of the error,
// not the wrapping in front of it.
bool endsWith(const std::string& text, const std::string& tail) { return text.ends_with(tail); }

TEST_F(StoreTest, HostileLoginAnswersFailWithTheDecodingError) {
  // {"failureType" with a UTF-16 NUL in the key: ""}: libplist aborted on such a key.
  std::string nulKey =
      binaryPlist({"\xD1" + bigEndian(1, 4) + bigEndian(2, 4), std::string("\x62\x00\x61\x00\x00", 5), "\x50"});
  std::vector<std::string> deep;
  // Each pass adds an object that refers to the next index, i + 1. The loop runs for i from 0 to
  // 99998, so it makes 99,999 such objects, and with the closing one below there are the 100000
  // objects the case name counts.
  for (uint32_t i = 0; i + 1 < 100000; ++i) deep.push_back("\xA1" + bigEndian(i + 1, 4));
  // The last object refers to nothing, so it ends the chain.
  deep.push_back("\xA0");
  // The third case is (16 << 20) + 1 = 16777217 spaces, one byte over the 16777216-byte bound that
  // its error names.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"NUL in a key", nulKey, "failed to unmarshal xml: property list key holds a NUL character"},
      {"100000 levels", binaryPlist(deep), "failed to unmarshal xml: property list is nested too deeply"},
      {"larger than 16 MiB", std::string((16 << 20) + 1, ' '),
       "failed to read response body: the answer is larger than 16777216 bytes"},
  };
  // Each case feeds one hostile body to one login. SCOPED_TRACE tags any failed expectation with
  // the case name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->enqueue(Endpoint::Authenticate, rawAnswer(c.body, "application/x-apple-plist"));
    auto out = store_->Login({.Email = "user@example.com", .Password = "secret"});
    ASSERT_FALSE(out);
    EXPECT_TRUE(endsWith(out.error().text(), c.error)) << out.error().text();
  }
  // rfind from position 0 can match only at the start, so this is a prefix test. The stored item
  // is an "error: " text, meaning none of the three logins stored an account.
  EXPECT_EQ(storedAccount().rfind("error: ", 0), 0u) << "nothing stored";
}

TEST_F(StoreTest, LoginReadsTheAccountOfTheAnswerNotOneInAComment) {
  // After an instruction holding a quote, a comment holds a second answer with another
  // account; a reader that ends the instruction at the next quote and "?>" would take it.
  fakes::Answer answer = fakes::authSuccess({});
  std::string hidden = fakes::authSuccess({.dsPersonId = "2000000002", .passwordToken = "other-token"}).body;
  // The inserted text goes right after the XML declaration's closing "?>". The assert makes sure
  // there is one before it is used as a position.
  size_t declaration = answer.body.find("?>");
  ASSERT_NE(declaration, std::string::npos);
  answer.body.insert(declaration + 2, "<?note \"?>");
  // The instruction and the comment each hold a quote and a "?>". A reader that pairs quotes
  // across markup would run past the comment's start and take the hidden second account.
  answer.body += "<!-- \"?>" + hidden + " -->";
  fake_->enqueue(Endpoint::Authenticate, answer);
  auto out = store_->Login({.Email = "user@example.com", .Password = "pw"});
  ASSERT_TRUE(out) << out.error().text();
  // These are the values authSuccess gives by default, not the hidden answer's "2000000002" and
  // "other-token".
  EXPECT_EQ(out->Account.DirectoryServicesID, "1000000001");
  EXPECT_EQ(out->Account.PasswordToken, "password-token");
}

TEST_F(StoreTest, SearchAnswerNestedTooDeeplyFails) {
  // 59,000 levels under "results" overflowed the stack of the decoder, which copied them.
  std::string deep = R"({"resultCount":1,"results":[)" + std::string(59000, '[') + std::string(59000, ']') + "]}";
  fake_->enqueue(Endpoint::Search, fakes::jsonAnswer(deep));
  auto out = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "request failed: failed to unmarshal json: JSON is nested too deeply");
}

TEST_F(StoreTest, EmptyPurchaseAnswerIsNotALicenseThatExists) {
  // A 500 with an empty body. The expected error comes from decoding the empty body, not from the
  // status.
  fake_->enqueue(Endpoint::Buy, rawAnswer("", "text/xml", 500));
  auto out = store_->Purchase({.Account = sampleAccount(), .App = kApp});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(),
            "failed to purchase item with param 'STDQ': request failed: failed to unmarshal xml: empty answer");
}

TEST_F(StoreTest, RedirectLoopStopsAfterTenRedirects) {
  // Every request without a queued answer gets a 302 back to its own path. The query is appended
  // only when present, so the target is the same URL.
  fake_->setFallback([](const fakes::RecordedRequest& r) {
    fakes::Answer a;
    a.status = 302;
    a.header("Location", r.path + (r.query.empty() ? "" : "?" + r.query));
    return a;
  });
  auto out = store_->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
  ASSERT_FALSE(out);
  // The HTTP layer's error is wrapped twice with "request failed: ".
  EXPECT_TRUE(out.error().text().starts_with("request failed: request failed: Get \"https://")) << out.error().text();
  EXPECT_TRUE(endsWith(out.error().text(), "\": stopped after 10 redirects")) << out.error().text();
  // Eleven search requests: the first one plus the ten followed redirects after which the HTTP
  // layer stops.
  EXPECT_EQ(fake_->requests(Endpoint::Search).size(), 11u);
}

// A store client with short bounds against a server that stalls.
class StalledStoreTest : public StoreTest {
 protected:
  // Starts a stalling TLS server with the test certificate. On failure, EXPECT_TRUE records the
  // error text and a null pointer is returned for the caller's ASSERT to stop on.
  std::unique_ptr<fakes::StallServer> stall(fakes::StallOptions o) {
    o.certPath = testsupport::testPkiDir() + "/server.pem";
    o.keyPath = testsupport::testPkiDir() + "/server-key.pem";
    auto s = fakes::StallServer::start(std::move(o));
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }
  // The connect time-out covers the TLS handshake, which takes over a second under the thread
  // sanitizer on a loaded machine.
  std::shared_ptr<appstore::AppStore> boundedStore(const testsupport::LoopbackStore& at) {
    // The one-second lowSpeedTime is what ends a transfer that stops moving data, so the stall
    // tests finish quickly.
    return appstore::NewAppStore(keychain::New(keyring_), jar_, util::NewOperatingSystem(), machine_, at.hosts(),
                                 at.options({.connectTimeout = 5s, .lowSpeedTime = 1s}));
  }
};

TEST_F(StalledStoreTest, LoginAndSearchEndWhenTheStoreGoesSilent) {
  // One server accepts and then says nothing. The other sends headers and then stalls before the
  // body.
  auto silent = stall({.mode = fakes::Stall::SilentAfterAccept});
  auto afterHeaders = stall({.mode = fakes::Stall::AfterHeaders, .body = "<plist><dict></dict></plist>"});
  ASSERT_TRUE(silent && afterHeaders);
  auto start = std::chrono::steady_clock::now();
  {
    auto out = boundedStore(testsupport::LoopbackStore(silent->port()))
                   ->Login({.Email = "user@example.com", .Password = "secret"});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text().find("failed to make round trip: "), std::string::npos) << out.error().text();
  }
  {
    auto out = boundedStore(testsupport::LoopbackStore(afterHeaders->port()))
                   ->Search({.Account = sampleAccount(), .Term = "x", .Limit = 5});
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with("request failed: failed to read response body: ")) << out.error().text();
  }
  // Both calls together must end inside 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // One connection per server: neither stalled request is retried.
  EXPECT_EQ(silent->connections(), 1);
  EXPECT_EQ(afterHeaders->connections(), 1);
}

TEST_F(StalledStoreTest, PackageDownloadStalledInTheBodyFails) {
  // Sends one byte of the 4096-byte body and then stalls.
  auto package = stall({.mode = fakes::Stall::InBody, .body = std::string(4096, 'P'), .sentBeforeStall = 1});
  ASSERT_TRUE(package);
  // The ticket points the package URL at the stall server. The ticket itself comes from the fake
  // store, so only the package fetch stalls.
  fake_->enqueue(
      Endpoint::Ticket,
      fakes::ticketAnswer({{.url = "https://127.0.0.1:" + std::to_string(package->port()) + "/packages/a.ipa",
                            .sinfs = {{11, "sinf"}},
                            .metadata = fakes::Plist::dict({{"bundleShortVersionString", "1.0"}})}}));
  std::string out = dir_ / "out";
  std::filesystem::create_directory(out);
  // boundedStore uses the fake store's hosts, so the ticket request reaches fake_ and only the
  // package download meets the one-second low-speed bound.
  auto res = boundedStore(*hosts_)->Download({.Account = sampleAccount(), .App = kApp, .OutputPath = out});
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text().find("too slow"), std::string::npos) << res.error().text();
  EXPECT_EQ(package->connections(), 1);
}

}  // namespace
}  // namespace appstoretest
