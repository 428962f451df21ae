/*
 * Exercises FakeStore end to end over real HTTPS. Each fixture test starts a store on an ephemeral
 * loopback port, scripts answers with enqueue or setFallback, and sends requests through
 * selftest::fetch. It then checks both the replies and what requests() recorded. The tests cover
 * queue order, decoding of bodies, queries, headers and cookies, error texts for unscripted or
 * unknown requests, concurrent requests and streaming of package files. The FakeStoreStart tests
 * check that start refuses bad certificates, non-loopback addresses and a port that is already
 * taken.
 */
#include "tests/fakes/store/fake_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/fakes/store/test_https.h"
#include "tests/support/temp_dir.h"

namespace fakes {
namespace {

using selftest::fetch;
using selftest::HttpsReply;
using selftest::HttpsRequest;
using selftest::plistBody;

// Every test gets a store of its own, so queued answers and recorded requests never carry over
// from one test to the next.
class FakeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port is left at 0, so each test binds an ephemeral port and fixtures never collide on
    // one.
    auto s = FakeStore::start({.certPath = pki_.cert, .keyPath = pki_.key});
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs with a null
    // store_.
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
  }
  // fetch is handed the store's port next to the URL, which is how every store.test host name
  // below reaches the one loopback server.
  HttpsReply send(HttpsRequest r) { return fetch(r, pki_.ca, store_->port()); }
  std::string url(const char* host, std::string_view path) { return store_->url(host, path); }

  selftest::Pki pki_ = selftest::testPki();
  testsupport::TempDir dir_;
  std::unique_ptr<FakeStore> store_;
};

// The redirect is queued before the success answer, so the first POST must get the 302 and the
// second the 200; afterwards nothing is left pending.
TEST_F(FakeStoreTest, LoginRoadAnswersInQueueOrderAndRecordsDecodedBodies) {
  store_->enqueue(Endpoint::Authenticate, authRedirectToPod(25));
  store_->enqueue(Endpoint::Authenticate, authSuccess({}).setCookie("mz_at0=abc; Path=/; Domain=store.test"));
  std::string body = plistBody({{"appleId", "user@example.com"}, {"attempt", "1"}, {"password", "pw"}});

  HttpsReply first = send({.method = "POST",
                           .url = url("buy.store.test", kAuthenticatePath),
                           .headers = {"Content-Type: application/x-www-form-urlencoded"},
                           .body = body});
  // An empty error means the HTTPS exchange itself worked; only then do the status, headers and
  // body mean anything.
  ASSERT_EQ(first.error, "");
  EXPECT_EQ(first.status, 302);
  // The redirect target is the pod path on the same host the request named, carrying the store's
  // port.
  std::string pod = url("buy.store.test", podAuthenticatePath(25));
  EXPECT_EQ(first.header("location"), pod);
  EXPECT_TRUE(Plist::parse(first.body)) << "a 302 must still carry a property list";

  HttpsReply second = send({.method = "POST", .url = pod, .body = plistBody({{"attempt", "2"}})});
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.header("X-Set-Apple-Store-Front"), "143441-1,29");
  EXPECT_EQ(second.headerValues("Set-Cookie"), std::vector<std::string>{"mz_at0=abc; Path=/; Domain=store.test"});
  auto answer = Plist::parse(second.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("passwordToken")->text(), "password-token");
  EXPECT_EQ(store_->pending(Endpoint::Authenticate), 0u);

  auto seen = store_->requests(Endpoint::Authenticate);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, std::string(kAuthenticatePath));
  // The recorded host keeps the port, because it is the Host value as the client sent it.
  EXPECT_EQ(seen[0].host, "buy.store.test:" + std::to_string(store_->port()));
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].body, body);
  ASSERT_TRUE(seen[0].plist) << seen[0].plistError;
  // The parsed dict keeps keys in body order, since Plist::set appends each new key.
  EXPECT_EQ(seen[0].plist->keys(), (std::vector<std::string>{"appleId", "attempt", "password"}));
  EXPECT_EQ(seen[0].field("attempt")->text(), "1");
  EXPECT_TRUE(seen[0].params.empty()) << "a form content type must not turn the body into parameters";
  EXPECT_EQ(seen[1].path, podAuthenticatePath(25));
  EXPECT_EQ(seen[1].field("attempt")->text(), "2");
}

// Checks that recording keeps the query, repeated headers, cookies from several Cookie lines and
// the integer or string kind of each body field.
TEST_F(FakeStoreTest, TicketRequestKeepsQueryHeadersCookiesAndIntegerKinds) {
  store_->enqueue(Endpoint::Ticket, ticketLicenseRequired());
  HttpsReply reply =
      send({.method = "POST",
            .url = url("p25-buy.store.test", std::string(kTicketPath) + "?guid=AABBCCDDEEFF"),
            .headers = {"Content-Type: application/x-apple-plist", "X-Dsid: 77", "iCloud-DSID: 77",
                        "Cookie: mz_at0=abc; itspod=25", "Cookie: extra=1"},
            .body = plistBody({{"creditDisplay", ""}, {"guid", "AABBCCDDEEFF"}}, {{"salableAdamId", 42}})});
  EXPECT_EQ(reply.status, 200);
  auto answer = Plist::parse(reply.body);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->find("failureType")->text(), "9610");

  auto seen = store_->requests();
  ASSERT_EQ(seen.size(), 1u);
  const RecordedRequest& r = seen[0];
  EXPECT_EQ(r.endpoint, Endpoint::Ticket);
  EXPECT_EQ(r.query, "guid=AABBCCDDEEFF");
  EXPECT_EQ(r.param("guid"), "AABBCCDDEEFF");
  // Header lookup ignores case: both the lower-case and upper-case spellings find the value that
  // was sent.
  EXPECT_EQ(r.header("x-dsid"), "77");
  EXPECT_EQ(r.header("ICLOUD-DSID"), "77");
  // None of these were sent, so recording must not add entries that the server side would know,
  // such as remote or local address and port.
  for (const char* notSent : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT", "Referer"})
    EXPECT_FALSE(r.hasHeader(notSent)) << notSent;
  EXPECT_EQ(r.headerValues("Cookie").size(), 2u);
  // Both Cookie headers are split at their semicolons and merged into one map of three names.
  EXPECT_EQ(r.cookies, (std::map<std::string, std::string>{{"mz_at0", "abc"}, {"itspod", "25"}, {"extra", "1"}}));
  ASSERT_NE(r.field("salableAdamId"), nullptr);
  EXPECT_TRUE(r.field("salableAdamId")->isInteger());
  EXPECT_EQ(r.field("salableAdamId")->integer(), 42);
  EXPECT_TRUE(r.field("guid")->isString());
  // A key absent from the body gives nullptr rather than an empty value.
  EXPECT_EQ(r.field("externalVersionId"), nullptr);
}

TEST_F(FakeStoreTest, SearchParametersAreFormDecoded) {
  store_->enqueue(Endpoint::Search, searchAnswer({{42, "com.example.app", "Hello World", "1.0", 0}}, 5));
  HttpsReply reply = send({.url = url("search.store.test",
                                      "/search?country=US&entity=software%2CiPadSoftware&limit=5&media=software"
                                      "&term=hello+w%C3%B6rld")});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  auto j = nlohmann::json::parse(reply.body);
  EXPECT_EQ(j["resultCount"], 5);
  EXPECT_EQ(j["results"][0]["trackId"], 42);

  auto seen = store_->requests(Endpoint::Search);
  ASSERT_EQ(seen.size(), 1u);
  // '+' decodes to a space and each %XX escape to its raw byte, so the parameter holds the raw
  // bytes, while query keeps the undecoded form.
  EXPECT_EQ(seen[0].param("term"), "hello w\xC3\xB6rld");
  EXPECT_EQ(seen[0].param("entity"), "software,iPadSoftware");
  EXPECT_EQ(seen[0].query, "country=US&entity=software%2CiPadSoftware&limit=5&media=software&term=hello+w%C3%B6rld");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_FALSE(seen[0].plist);
}

TEST_F(FakeStoreTest, UnscriptedUnknownAndWrongMethodRequestsGetClearTexts) {
  // The cases are: known endpoints with nothing queued and no fallback (500 naming the endpoint),
  // an unknown path (404), and a known path with the wrong method (405).
  struct Case {
    std::string method, path;
    long status;
    std::string text;
  } cases[] = {
      {"POST", std::string(kBuyPath), 500, "no answer scripted for buyProduct"},
      {"GET", "/lookup?bundleId=x", 500, "no answer scripted for lookup"},
      {"GET", "/nowhere", 404, "no endpoint at GET /nowhere"},
      {"GET", std::string(kTicketPath), 405, "method GET not allowed"},
  };
  for (const auto& c : cases) {
    HttpsReply reply = send({.method = c.method, .url = url("buy.store.test", c.path)});
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_NE(reply.body.find(c.text), std::string::npos) << reply.body;
  }
  EXPECT_EQ(store_->requests().size(), std::size(cases)) << "every request is recorded, answered or not";
}

// The queued answer is used first. Once the Lookup queue is empty, the fallback answers, and its
// status 299 tells its reply apart from the queued 200.
TEST_F(FakeStoreTest, FallbackAnswersOnlyWhenTheQueueIsEmpty) {
  store_->setFallback([](const RecordedRequest& r) { return textAnswer(299, "fallback " + r.path); });
  store_->enqueue(Endpoint::Lookup, textAnswer(200, "queued"));
  EXPECT_EQ(send({.url = url("search.store.test", "/lookup")}).body, "queued");
  HttpsReply next = send({.url = url("search.store.test", "/lookup")});
  EXPECT_EQ(next.status, 299);
  EXPECT_EQ(next.body, "fallback /lookup");
}

TEST_F(FakeStoreTest, ResetForgetsRequestsAndQueuedAnswers) {
  // The answer is queued for Search, but the request goes to /lookup, so the answer stays pending.
  // reset must then clear both the log and that queue.
  store_->enqueue(Endpoint::Search, textAnswer(200, "x"));
  send({.url = url("search.store.test", "/lookup")});
  store_->reset();
  EXPECT_TRUE(store_->requests().empty());
  EXPECT_EQ(store_->pending(Endpoint::Search), 0u);
}

// Eight threads race for eight queued answers. Only if each answer goes to exactly one request do
// the bodies form eight distinct, non-empty strings.
TEST_F(FakeStoreTest, ConcurrentRequestsEachTakeOneAnswer) {
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) store_->enqueue(Endpoint::Lookup, textAnswer(200, "answer " + std::to_string(i)));
  std::vector<std::string> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { bodies[i] = send({.url = url("search.store.test", "/lookup")}).body; });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(bodies.begin(), bodies.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
  EXPECT_EQ(store_->requests(Endpoint::Lookup).size(), static_cast<size_t>(kThreads));
}

// A sparse file of 1 GiB with marks at the start, the middle and the end: the download must
// bring every byte in order, with the length announced up front.
TEST_F(FakeStoreTest, PackageStreamsALargeSparseFile) {
  // 1 << 30 is 1073741824 bytes. ftruncate extends the file without writing data, so the file
  // reads as zeros except for the marks.
  constexpr off_t kSize = off_t{1} << 30;
  std::string path = dir_ / "large.ipa";
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  // The marks sit at offset 0, at 536870919 (half the size plus 7, so not on a 1 MiB boundary) and
  // in the last 3 bytes. This covers the start, an unaligned middle and the very end.
  const std::pair<off_t, std::string> marks[] = {{0, "PK\x03\x04start"}, {kSize / 2 + 7, "middle"}, {kSize - 3, "end"}};
  for (const auto& [at, text] : marks) ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at), (ssize_t)text.size());
  ::close(fd);

  store_->enqueue(Endpoint::Package, packageFile(path));
  // Every non-zero byte must be part of a mark and equal to it; each mark must be seen whole.
  std::uint64_t offset = 0;
  // Counts the matched bytes per mark. A full count equals the mark's length, which works because
  // no mark holds a zero byte.
  std::vector<size_t> matched(std::size(marks), 0);
  bool strayByte = false;
  HttpsReply reply =
      send({.url = url("p25-buy.store.test", "/packages/42/800.ipa"), .sink = [&](const char* data, size_t n) {
              // Most of the file is zeros: whole zero chunks are passed over
              // with one comparison (a byte loop takes minutes under the thread
              // sanitizer).
              static const std::vector<char> zeros(1 << 20, 0);
              // A chunk longer than the zero buffer, or any chunk holding a non-zero byte, falls
              // through to the scan below.
              if (n <= zeros.size() && std::memcmp(data, zeros.data(), n) == 0) {
                offset += n;
                return true;
              }
              const char* end = data + n;
              // find_if jumps from one non-zero byte to the next, so only mark bytes are examined;
              // ++p resumes the search just past the byte found.
              for (const char* p = data; (p = std::find_if(p, end, [](char c) { return c != 0; })) != end; ++p) {
                std::uint64_t at = offset + (p - data);
                bool inMark = false;
                for (size_t m = 0; m < std::size(marks); ++m) {
                  const auto& [start, text] = marks[m];
                  // A byte counts only if it lies inside a mark's range and equals the mark's byte
                  // at that position; a right value at a wrong offset is a stray byte.
                  if (at >= (std::uint64_t)start && at < start + text.size() && *p == text[at - start]) {
                    inMark = true;
                    ++matched[m];
                  }
                }
                if (!inMark) strayByte = true;
              }
              // offset advances by every chunk, zero or not, so at stays the absolute offset in
              // the file.
              offset += n;
              return true;
            }});
  // The file is removed before the first ASSERT, so an early return still leaves no 1 GiB file
  // behind.
  std::filesystem::remove(path);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  // The full size must be announced in Content-Length and must match the byte count the reply
  // reports.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(kSize));
  EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply.bytes, (std::uint64_t)kSize);
  for (size_t m = 0; m < std::size(marks); ++m) EXPECT_EQ(matched[m], marks[m].second.size()) << marks[m].second;
  EXPECT_FALSE(strayByte);
}

// Covers an empty file (200 with length 0), the scripted 404 page, and a package path that does
// not exist.
TEST_F(FakeStoreTest, PackageEdgeCases) {
  std::FILE* empty = std::fopen((dir_ / "empty.ipa").c_str(), "w");
  ASSERT_NE(empty, nullptr);
  std::fclose(empty);
  store_->enqueue(Endpoint::Package, packageFile(dir_ / "empty.ipa"));
  HttpsReply nothing = send({.url = url("p25-buy.store.test", "/packages/empty.ipa")});
  EXPECT_EQ(nothing.error, "");
  EXPECT_EQ(nothing.status, 200);
  EXPECT_EQ(nothing.header("Content-Length"), "0");
  EXPECT_EQ(nothing.bytes, 0u);

  store_->enqueue(Endpoint::Package, packageNotFound());
  // A packageFile for a missing path is accepted when queued; the failure shows only when it
  // answers, as a 500 with a text.
  store_->enqueue(Endpoint::Package, packageFile(dir_ / "missing.ipa"));
  HttpsReply notFound = send({.url = url("p25-buy.store.test", "/packages/1.ipa")});
  EXPECT_EQ(notFound.status, 404);
  EXPECT_NE(notFound.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(notFound.body.find("<html>"), std::string::npos);
  HttpsReply missing = send({.url = url("p25-buy.store.test", "/packages/1.ipa")});
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("cannot open package file"), std::string::npos) << missing.body;
}

// Each bad option makes start return an error instead of a store: a missing certificate file, a
// certificate given as the key, and a non-loopback address. ::1 is accepted.
TEST(FakeStoreStart, RefusesBadCertificatesAndNonLoopbackAddresses) {
  testsupport::TempDir dir;
  auto pki = selftest::testPki();
  auto noCert = FakeStore::start({.certPath = dir / "none.pem", .keyPath = pki.key});
  ASSERT_FALSE(noCert);
  EXPECT_NE(noCert.error().text().find("cannot use certificate"), std::string::npos);
  auto wrongKey = FakeStore::start({.certPath = pki.cert, .keyPath = pki.cert});
  EXPECT_FALSE(wrongKey);
  auto open = FakeStore::start({.certPath = pki.cert, .keyPath = pki.key, .address = "0.0.0.0"});
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().text().find("loopback only"), std::string::npos);
  auto v6 = FakeStore::start({.certPath = pki.cert, .keyPath = pki.key, .address = "::1"});
  EXPECT_TRUE(v6) << (v6 ? "" : v6.error().text());
}

// A port that a store listens on is refused to a second one instead of shared with it (the test
// build's fixed store port: two test runs at once must not answer each other's clients).
TEST(FakeStoreStart, RefusesAPortThatAnotherStoreListensOn) {
  auto pki = selftest::testPki();
  auto first = FakeStore::start({.certPath = pki.cert, .keyPath = pki.key});
  ASSERT_TRUE(first) << first.error().text();
  int port = (*first)->port();
  // Same address and port as the running store: the bind must fail, and the error names both the
  // address and the port.
  auto second = FakeStore::start({.certPath = pki.cert, .keyPath = pki.key, .port = port});
  ASSERT_FALSE(second) << "a second store listens on port " << port;
  EXPECT_NE(second.error().text().find("cannot listen on 127.0.0.1 port " + std::to_string(port)), std::string::npos)
      << second.error().text();
}

}  // namespace
}  // namespace fakes
