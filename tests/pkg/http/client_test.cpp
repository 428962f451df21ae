/*
 * Exercises the HTTP client against a loopback TLS server. Send builds a request, follows
 * redirects under the hosts' redirect policy, saves the cookie jar, and decodes the body as a
 * property list or JSON into a record type; Do hands back a body to be streamed. ClientTest
 * registers every route before starting one test server, and each recording handler appends what
 * it saw to seen_ under mu_, so a test can compare the client's result with the requests that
 * really arrived. Each send makes a fresh client over the fixture's shared jar, whose file lives
 * in a temporary directory. ClientBounds aims clients with short time-outs at servers that stall,
 * and the free tests cover option defaults, CA file reading and connection reuse across clients.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "pkg/http/client.h"
#include "pkg/http/cookiejar.h"
#include "tests/fakes/store/stall_server.h"
#include "tests/support/https_server.h"
#include "tests/support/odd_files.h"
#include "tests/support/shown_files_os.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plist::PlistValue;

// Path that the redirect policy treats apart: a redirect answered from it is handed back to the
// caller rather than followed, as the redirect tests below show.
const std::string kAuthPath = "/WebObjects/MZFinance.woa/wa/authenticate";

// What the server saw of one request.
struct Seen {
  // Values come from get_header_value, so a header that the request lacked reads as an empty
  // string, not as a failure.
  std::string method, path, userAgent, referer, cookie, body;
  // Names keep the spelling that arrived on the wire, which lets a test check the case the client
  // gave them.
  std::vector<std::string> headerNames;
};

// Record type that the client decodes answers into; it offers both decoders, so it works with the
// "xml" and the "json" format alike.
struct Answer {
  std::string Text;
  // Reads the text key through the client's plist field reader, and finish turns what was read
  // into the Result that Send returns.
  static util::Result<Answer> fromPlist(const PlistValue& v) {
    Answer a;
    http::PlistFields f(v);
    f.read("text", a.Text);
    return f.finish(std::move(a));
  }
  // Same key read through the JSON field reader; Send picks this one when the request's format is
  // "json".
  static util::Result<Answer> fromJson(const nlohmann::json& j) {
    Answer a;
    http::JsonFields f(j);
    f.read("text", a.Text);
    return f.finish(std::move(a));
  }
};

// Decodes only property lists.
struct PlistOnly {
  // Having no fromJson is the point: FormatTheRecordCannotDecode asks for JSON and expects the
  // client to refuse.
  static util::Result<PlistOnly> fromPlist(const PlistValue&) { return PlistOnly{}; }
};

// XML property list of a one-key dictionary; the writer's result is dereferenced directly, since
// these bodies are all plain strings.
std::string plistBody(const std::string& text) {
  return *plist::writeXMLPlist(PlistValue(PlistValue::Dict{{"text", text}}));
}

// A property list of exactly total bytes, its length announced or sent in chunks without one.
httplib::Server::Handler sizedPlistAnswer(size_t total, bool announced) {
  // The 36 bytes of head and 24 of tail make the 60 bytes of markup that
  // TypedAnswersAreReadUpTo16MiB subtracts; total must be at least 60, or total - tail.size()
  // wraps.
  return [total, announced](const httplib::Request&, httplib::Response& res) {
    std::string head = "<plist><dict><key>text</key><string>", tail = "</string></dict></plist>";
    // Builds up to 64 KiB starting at offset, byte by byte. For total 100: bytes 0–35 come from
    // head, 36–75 are 'a', and 76–99 are tail[i - 76].
    auto provide = [=](size_t offset, httplib::DataSink& sink) {
      std::string chunk;
      for (size_t i = offset; i < total && chunk.size() < 64 * 1024; ++i)
        chunk += i < head.size() ? head[i] : i >= total - tail.size() ? tail[i - (total - tail.size())] : 'a';
      sink.write(chunk.data(), chunk.size());
      // Only the chunked form has to end the stream itself; with an announced length the stream
      // ends once total bytes have gone out.
      if (offset + chunk.size() == total && !announced) sink.done();
      return true;
    };
    // Announced: the response carries Content-Length total, and the provider gets the running
    // offset from httplib.
    if (announced)
      res.set_content_provider(total, "text/xml",
                               [=](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    else
      res.set_chunked_content_provider("text/xml", [=, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        size_t before = sent;
        bool ok = provide(before, sink);
        // sent moves past the chunk just produced, capped at total. For total 16 MiB + 1, the last
        // call starts at 16 MiB and sends one byte.
        sent = std::min(total, before + 64 * 1024);
        return ok;
      });
  };
}

class ClientTest : public ::testing::Test {
 protected:
  // Routes must exist before start; hosts_ needs the port that start picks; the jar is opened
  // last, and a failure to open it aborts SetUp.
  void SetUp() override {
    addRedirectRoutes();
    addAnswerRoutes();
    addBodyFormRoutes();
    addSizeRoutes();
    addCookieRoutes();
    server_.start();
    // Gives the host names, client options and redirect policy that point clients at this server's
    // port.
    hosts_ = std::make_unique<testsupport::LoopbackStore>(server_.port());
    openJar();
  }

  // Notes what the server saw of req.
  void record(const httplib::Request& req) {
    // headerNames starts empty and is filled from the request's header map just below.
    Seen s{req.method,
           req.path,
           req.get_header_value("User-Agent"),
           req.get_header_value("Referer"),
           req.get_header_value("Cookie"),
           req.body,
           {}};
    for (const auto& [k, v] : req.headers) s.headerNames.push_back(k);
    // Handlers run on server threads while the test reads through seen(), so both sides take mu_.
    std::lock_guard l(mu_);
    seen_.push_back(std::move(s));
  }

  // Redirects: to the landing page, into the authentication address, with a cookie, keeping
  // the method, in a loop, and one without a body.
  void addRedirectRoutes() {
    auto& r = server_.routes();
    // Each redirect also carries a plist body, so a redirect that is handed back still decodes
    // (AuthenticateAddressRedirectComesBack reads "redirect").
    auto redirect = [this](const std::string& to) {
      return [this, to](const httplib::Request& req, httplib::Response& res) {
        record(req);
        res.status = 302;
        res.set_header("Location", to);
        res.set_content(plistBody("redirect"), "text/xml");
      };
    };
    // Both methods are served at the authentication path, because the policy must refuse to follow
    // its redirects whatever method arrived.
    r.Post(kAuthPath, redirect("/landing"));
    r.Get(kAuthPath, redirect("/landing"));
    r.Post("/other", redirect("/landing"));
    // Absolute address on the authentication host: the client follows this hop, and the second
    // request lands on kAuthPath, whose own redirect comes back unfollowed.
    r.Get("/into-auth", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "https://" + hosts().authHost() + kAuthPath);
    });
    // A cookie set on a redirect hop, which must go out on the very next hop and also reach the
    // saved jar.
    r.Get("/setcookie-redirect", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Set-Cookie", "hop=1; Max-Age=3600; Path=/");
      res.set_header("Location", "/landing");
    });
    // 307 to /echo, where the test checks that the method and the body survived the hop.
    r.Post("/keep-method", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    // Not recorded and without a body; EmptyPropertyListBodyReadsAsEmptyRecord reads this empty
    // redirect.
    r.Post("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/landing");
    });
    // Redirects to itself and records every hop, so a client capped at 10 redirects leaves 11
    // records.
    r.Get("/loop", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 302;
      res.set_header("Location", "/loop");
    });
  }

  // Answers in each content type and status: the landing page, the echo of headers, JSON,
  // HTML, and failures with and without a body.
  void addAnswerRoutes() {
    auto& r = server_.routes();
    // Served for GET and POST, so a hop lands here whichever method the client keeps.
    auto landing = [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(plistBody("landed"), "text/xml");
    };
    r.Get("/landing", landing);
    r.Post("/landing", landing);
    // Two X-Multi values test joining, the lower-case name tests canonical names, and the cookie
    // gives the jar something to save.
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("X-Multi", "first");
      res.set_header("X-Multi", "second");
      res.set_header("x-set-apple-store-front", "143441-1,29");
      res.set_header("Set-Cookie", "echo=1; Max-Age=3600");
      res.set_content(plistBody("echo"), "text/xml");
    };
    r.Get("/echo", echo);
    r.Post("/echo", echo);
    // The extra "other" key is ignored by Answer but kept by the Untyped record in
    // UntypedSendKeepsWhatTheBodyWas.
    r.Get("/json", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("X-Foo", "bar");
      res.set_content(R"({"text":"json","other":1})", "application/json");
    });
    r.Get("/status500", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 500;
      res.set_content(plistBody("broken"), "text/xml");
    });
    r.Get("/html", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("Set-Cookie", "html=1; Max-Age=3600");
      res.set_content("<html><body>Not here</body></html>", "text/html");
    });
    // Neither is recorded; with no body and no redirect, both must fail to decode, as
    // EmptyBodyIsAnEmptyDictionaryOnlyInARedirect checks.
    r.Get("/empty500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    r.Get("/empty200", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  }

  // Property lists in their other forms: binary, text, and cut off in the middle.
  void addBodyFormRoutes() {
    auto& r = server_.routes();
    // Binary plist under a generic content type: the "xml" format still has to read it.
    r.Get("/binary", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(*plist::writeBinaryPlist(PlistValue(PlistValue::Dict{{"text", "bin"}})),
                      "application/octet-stream");
    });
    r.Get("/text-form", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{ text = \"openstep\"; }", "text/plain");
    });
    // Announces 1000 bytes but returns false on the second call, so httplib drops the connection
    // and the client gets a short body.
    r.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "text/xml", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // drop the connection after the first part
        std::string part = "<?xml version=\"1.0\"?><plist><dict><key>text</key>";
        sink.write(part.data(), part.size());
        return true;
      });
    });
  }

  // Large answers: 8 MiB of bytes, and property lists at the answer limit and one byte over.
  void addSizeRoutes() {
    auto& r = server_.routes();
    r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      // 8 MiB, each byte (offset + i) * 7 % 251, so the reader can check every byte against its
      // position; for example, byte 40 is 280 % 251 = 29.
      const size_t total = 8 << 20;
      res.set_content_provider(total, "application/octet-stream",
                               [total](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                                 for (size_t i = 0; i < chunk.size(); ++i)
                                   chunk[i] = static_cast<char>((offset + i) * 7 % 251);
                                 // The write is clipped at what remains of total, so the final
                                 // chunk never runs past the announced length.
                                 sink.write(chunk.data(), std::min(chunk.size(), total - offset));
                                 return true;
                               });
    });
    // Exactly at the answer limit succeeds; one byte over must fail both when the length is
    // announced and when it is only counted while chunks arrive.
    r.Get("/limit", sizedPlistAnswer(http::kMaxAnswerBytes, true));
    r.Get("/over-announced", sizedPlistAnswer(http::kMaxAnswerBytes + 1, true));
    r.Get("/over-chunked", sizedPlistAnswer(http::kMaxAnswerBytes + 1, false));
  }

  void addCookieRoutes() {
    auto& r = server_.routes();
    // One answer that sets 5,000 cookies for the store's domain (in the 300 KB of headers that
    // the client takes).
    r.Get("/many-cookies", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // 5,000 Set-Cookie lines under one domain, far more than the jar keeps per domain.
      for (int i = 0; i < 5000; ++i)
        res.set_header("Set-Cookie", "c" + std::to_string(i) + "=v;Max-Age=3600;Domain=store.test");
      res.set_content(plistBody("many"), "text/xml");
    });
    r.Get("/set-cookie-bytes", [](const httplib::Request&, httplib::Response& res) {
      // The first value holds bytes that are not UTF-8; SetCookieBytesThatAreNotUtf8AreDropped
      // expects only "good" to survive the save.
      res.set_header("Set-Cookie", "bad=\xff\xfe; Max-Age=3600");
      res.set_header("Set-Cookie", "good=1; Max-Age=3600");
      res.set_content(plistBody("cookies"), "text/xml");
    });
  }

  void openJar() {
    // Each test starts from a jar file in its own temporary directory; the 200 ms lock time-out
    // lets FailingSaveFailsSend fail quickly.
    auto jar = http::openCookieJar(util::NewOperatingSystem(), cookieFile(), jarOptions());
    ASSERT_TRUE(jar) << jar.error().text();
    jar_ = *jar;
  }

  void TearDown() override {
    // The store's hosts go before the server they point at.
    hosts_.reset();
    server_.stop();
  }

  http::CookieJarOptions jarOptions() {
    http::CookieJarOptions o;
    o.lockTimeout = 200ms;
    return o;
  }
  std::string cookieFile() const { return dir_ / "cookies"; }
  const testsupport::LoopbackStore& hosts() const { return *hosts_; }
  std::string url(const std::string& path) { return "https://" + hosts().authHost() + path; }
  // Returns a copy taken under the lock, so callers can read it while handlers keep appending.
  std::vector<Seen> seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

  // One fresh client per call, all over the fixture's jar_; the payload is null, and format picks
  // the decoder (fromPlist for "xml", fromJson for "json").
  template <class R = Answer>
  util::Result<http::Result<R>> send(const std::string& method, const std::string& path,
                                     const std::string& format = "xml",
                                     std::map<std::string, std::string> headers = {}) {
    return newClient<R>()->Send({method, url(path), std::move(headers), nullptr, format});
  }

  // A client of this test's store, with its hosts' redirect policy.
  template <class R>
  std::shared_ptr<http::Client<R>> newClient(http::ClientOptions bounds = {}) const {
    // bounds passes through hosts().options, so a test can change time-outs or limits and keep
    // this server's hosts.
    return http::NewClient<R>(jar_, util::NewOperatingSystem(), hosts().options(bounds), hosts().redirectPolicy());
  }

  // TearDown stops the server before any member is destroyed, so no handler can touch mu_ or seen_
  // after they are gone.
  testsupport::TestServer server_;
  std::unique_ptr<testsupport::LoopbackStore> hosts_;
  testsupport::TempDir dir_;  // outlives the jar that keeps its file there
  std::shared_ptr<http::CookieJar> jar_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// The auth path's 302 comes back as the answer, with its body decoded; the "location" lookup shows
// that header access ignores case.
TEST_F(ClientTest, AuthenticateAddressRedirectComesBack) {
  auto res = send("POST", kAuthPath);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 302);
  EXPECT_EQ(res->Data.Text, "redirect");
  EXPECT_EQ(*res->GetHeader("location"), "/landing");
  ASSERT_EQ(seen().size(), 1u);
}

// The 302 turns the POST into a GET on the second hop, with the first address as Referer and the
// client's user agent on both hops.
TEST_F(ClientTest, OtherRedirectsAreFollowedWithTheUserAgentOnEveryHop) {
  auto res = send("POST", "/other");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 200);
  EXPECT_EQ(res->Data.Text, "landed");
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(s[1].method, "GET");
  EXPECT_EQ(s[1].path, "/landing");
  EXPECT_EQ(s[1].referer, url("/other"));
  for (const auto& hop : s) EXPECT_EQ(hop.userAgent, http::kUserAgent) << hop.path;
}

// The first redirect is followed, but the one answered from the authentication address is
// returned, so the server saw exactly two requests.
TEST_F(ClientTest, RedirectFromTheAuthenticateAddressIsNotFollowedEvenAfterAHop) {
  auto res = send("GET", "/into-auth");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 302);
  EXPECT_EQ(*res->GetHeader("Location"), "/landing");
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].path, kAuthPath);
  EXPECT_EQ(s[1].referer, url("/into-auth"));
}

// 307 keeps POST, and the second hop carries the very bytes the payload encoded to.
TEST_F(ClientTest, TemporaryRedirectKeepsMethodAndBody) {
  auto c = newClient<Answer>();
  auto payload = std::make_shared<http::XMLPayload>(PlistValue::Dict{{"k", "v"}});
  auto res = c->Send({"POST", url("/keep-method"), {{"content-type", "application/x-apple-plist"}}, payload, "xml"});
  ASSERT_TRUE(res) << res.error().text();
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].method, "POST");
  EXPECT_EQ(s[1].body, *payload->data());
}

// A user-agent header given by the caller replaces kUserAgent on every hop, the redirected one
// included.
TEST_F(ClientTest, CallersOwnUserAgentIsKept) {
  auto res = send("POST", "/other", "xml", {{"user-agent", "Mine/1.0"}});
  ASSERT_TRUE(res) << res.error().text();
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  for (const auto& hop : s) EXPECT_EQ(hop.userAgent, "Mine/1.0");
}

// Names are sent with each dash-separated word capitalised and the rest lower case ("iCloud-DSID"
// becomes "Icloud-Dsid"); the client adds neither Accept nor Expect, and the body is the exact XML
// with the keys in appleId, why order and & escaped.
TEST_F(ClientTest, RequestHeadersAreCanonicalAndBodyIsByteExact) {
  auto c = newClient<Answer>();
  auto payload = std::make_shared<http::XMLPayload>(PlistValue::Dict{{"why", "signIn"}, {"appleId", "a&b"}});
  auto res =
      c->Send({"POST",
               url("/echo"),
               {{"content-type", "application/x-www-form-urlencoded"}, {"x-dsid", "123"}, {"iCloud-DSID", "123"}},
               payload,
               "xml"});
  ASSERT_TRUE(res) << res.error().text();
  auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  for (const char* name : {"Content-Type", "X-Dsid", "Icloud-Dsid", "User-Agent"})
    EXPECT_NE(std::find(s[0].headerNames.begin(), s[0].headerNames.end(), name), s[0].headerNames.end()) << name;
  for (const char* name : {"content-type", "x-dsid", "iCloud-DSID", "Accept", "Expect"})
    EXPECT_EQ(std::find(s[0].headerNames.begin(), s[0].headerNames.end(), name), s[0].headerNames.end()) << name;
  EXPECT_EQ(s[0].body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict><key>appleId</key><string>a&amp;b</string>"
            "<key>why</key><string>signIn</string></dict></plist>");
}

// Repeated answer headers are joined with "; ", names are stored in canonical case, and GetHeader
// finds them in any case; an absent name gives ErrHeaderNotFound.
TEST_F(ClientTest, AnswerHeadersAreCanonicalAndJoined) {
  auto res = send("GET", "/echo");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->Headers.at("X-Multi"), "first; second");
  EXPECT_EQ(res->Headers.count("X-Set-Apple-Store-Front"), 1u);
  EXPECT_EQ(*res->GetHeader("x-set-apple-store-front"), "143441-1,29");
  EXPECT_EQ(*res->GetHeader("X-SET-APPLE-STORE-FRONT"), "143441-1,29");
  auto missing = res->GetHeader("X-Absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(util::is(missing.error(), http::ErrHeaderNotFound));
}

// With the "json" format the answer exposes no headers at all, even though the server sent X-Foo.
TEST_F(ClientTest, JsonAnswersHaveNoHeaders) {
  auto res = send("GET", "/json", "json");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->Data.Text, "json");
  EXPECT_TRUE(res->Headers.empty());
  auto h = res->GetHeader("X-Foo");
  ASSERT_FALSE(h);
  EXPECT_TRUE(util::is(h.error(), http::ErrHeaderNotFound));
  EXPECT_EQ(h.error().text(), "header not found");
}

// A 500 is still decoded and returned as a success carrying its status code.
TEST_F(ClientTest, StatusIsNotAnError) {
  auto res = send("GET", "/status500");
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 500);
  EXPECT_EQ(res->Data.Text, "broken");
}

// The "xml" format reads the XML, binary and text forms of a property list, whatever content type
// the server named.
TEST_F(ClientTest, EveryPropertyListForm) {
  for (auto [path, want] : {std::pair{"/echo", "echo"}, {"/binary", "bin"}, {"/text-form", "openstep"}}) {
    auto res = send("GET", path);
    ASSERT_TRUE(res) << path << ": " << res.error().text();
    EXPECT_EQ(res->Data.Text, want);
  }
}

// The caller's Referer names the authentication address, and the empty 302 then comes back
// unfollowed: as "xml" it is an empty record, while "json" fails to decode.
TEST_F(ClientTest, EmptyPropertyListBodyReadsAsEmptyRecord) {
  auto res = send("POST", "/empty", "xml", {{"Referer", "https://" + hosts().authHost() + kAuthPath}});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 302);
  EXPECT_EQ(res->Data.Text, "");
  auto json = send("POST", "/empty", "json", {{"Referer", "https://" + hosts().authHost() + kAuthPath}});
  ASSERT_FALSE(json);
  EXPECT_TRUE(json.error().text().starts_with("failed to unmarshal json: ")) << json.error().text();
}

// Every case fails to decode, yet the jar is saved first: /html's cookie is the only one set, so
// the reopened jar holds exactly one.
TEST_F(ClientTest, UndecodableAnswersFailAfterTheJarIsSaved) {
  struct Case {
    const char* path;
    const char* format;
    const char* prefix;
  } cases[] = {
      {"/html", "xml", "failed to unmarshal xml: "},
      {"/html", "json", "failed to unmarshal json: "},
      {"/json", "xml", "failed to unmarshal xml: "},
      {"/truncated", "xml", "failed to read response body: "},
  };
  for (const auto& c : cases) {
    auto res = send("GET", c.path, c.format);
    ASSERT_FALSE(res) << c.path << " " << c.format;
    EXPECT_TRUE(res.error().text().starts_with(c.prefix)) << res.error().text();
  }
  auto reopened = http::openCookieJar(util::NewOperatingSystem(), cookieFile(), jarOptions());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->Cookies(url("/")).size(), 1u);
}

// Answer would read this body; PlistOnly has no JSON decoder, so the failure names that.
TEST_F(ClientTest, FormatTheRecordCannotDecode) {
  auto res = send<PlistOnly>("GET", "/json", "json");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "failed to unmarshal json: the answer type cannot be read from JSON");
}

// The format is only checked after the exchange: the server saw the request and the jar file was
// written before the error.
TEST_F(ClientTest, UnsupportedFormatIsSentThenFails) {
  auto res = send("GET", "/html", "html");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "content type is not supported (html)");
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_TRUE(fs::exists(cookieFile()));
}

// The cookie set on the redirect hop is sent on the next hop, saved to the file, and carried by a
// later, separate request.
TEST_F(ClientTest, CookiesOfARedirectHopAreSentKeptAndSaved) {
  auto res = send("GET", "/setcookie-redirect");
  ASSERT_TRUE(res) << res.error().text();
  auto s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].cookie, "hop=1");
  auto reopened = http::openCookieJar(util::NewOperatingSystem(), cookieFile(), jarOptions());
  ASSERT_TRUE(reopened);
  auto cookies = (*reopened)->Cookies(url("/anything"));
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].Name, "hop");
  // The next request carries it.
  ASSERT_TRUE(send("GET", "/landing"));
  EXPECT_EQ(seen().back().cookie, "hop=1");
}

// An answer that sets thousands of cookies leaves the jar with the newest that it keeps for
// the domain, so the requests after it still carry a Cookie header that a server takes (the
// test server refuses header lines over 8 KB, as servers commonly do).
TEST_F(ClientTest, AnAnswerWithThousandsOfCookiesLeavesLaterRequestsWorking) {
  auto many = send("GET", "/many-cookies");
  ASSERT_TRUE(many) << many.error().text();
  // Two rounds, to show that the trimmed jar stays usable rather than passing once.
  for (int i = 0; i < 2; ++i) {
    auto next = send("GET", "/echo");
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->StatusCode, 200);
    const std::string cookie = seen().back().cookie;
    size_t set = 0;
    // Each cookie of the form cN=v adds one "=v", so the count is the number of cookies sent.
    for (size_t at = cookie.find("=v"); at != std::string::npos; at = cookie.find("=v", at + 1)) ++set;
    EXPECT_EQ(set, http::kMaxCookiesPerDomain) << cookie;
    // The newest cookies are kept: c4999 is there, and c4949 must be gone, which holds only if the
    // per-domain cap is at most 50.
    EXPECT_NE(cookie.find("c4999=v"), std::string::npos);
    EXPECT_EQ(cookie.find("c4949=v"), std::string::npos);
  }
}

// The lock taken here blocks the jar's save; the exchange still happens (one request is seen),
// then Send fails after the jar's 200 ms lock time-out.
TEST_F(ClientTest, FailingSaveFailsSend) {
  auto held = http::CookieFileLock::acquire(util::NewOperatingSystem(), cookieFile(), 100ms);
  ASSERT_TRUE(held) << held.error().text();
  auto res = send("GET", "/echo");
  // Released before the asserts, so a failing assert does not leave the file locked.
  held->reset();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "failed to save cookies: file locked for too long; giving up");
  EXPECT_EQ(seen().size(), 1u);
}

// Each failure happens before anything is sent: a method with a space, an address that does not
// parse, and a payload with a control character that the plist encoder refuses.
TEST_F(ClientTest, RequestErrors) {
  auto c = newClient<Answer>();
  auto badMethod = c->Send({"GE T", url("/echo"), {}, nullptr, "xml"});
  ASSERT_FALSE(badMethod);
  EXPECT_EQ(badMethod.error().text(), "failed to create request: invalid method \"GE T\"");
  auto badUrl = c->Send({"GET", "::not an address", {}, nullptr, "xml"});
  ASSERT_FALSE(badUrl);
  EXPECT_TRUE(badUrl.error().text().starts_with("failed to create request: parse \"::not an address\": "))
      << badUrl.error().text();
  auto badPayload =
      c->Send({"POST", url("/echo"), {}, std::make_shared<http::XMLPayload>(PlistValue::Dict{{"k", "\x01"}}), "xml"});
  ASSERT_FALSE(badPayload);
  EXPECT_TRUE(badPayload.error().text().starts_with("failed to get payload data: failed to encode plist: "));
  EXPECT_TRUE(seen().empty());
}

// The port was bound and then freed, so the connection is refused; the error names the method as
// "Post" and the full address.
TEST_F(ClientTest, ConnectionFailureNamesMethodAndAddress) {
  // A port that nothing listens on: bind one and close it again.
  testsupport::TestServer closed;
  closed.start();
  int port = closed.port();
  closed.stop();
  const testsupport::LoopbackStore other(port);
  std::string address = "https://" + other.authHost() + kAuthPath;
  auto res = http::NewClient<Answer>(jar_, util::NewOperatingSystem(), other.options(), other.redirectPolicy())
                 ->Send({"POST", address, {}, nullptr, "xml"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("request failed: Post \"" + address + "\": failed to make round trip: "))
      << res.error().text();
}

TEST_F(ClientTest, ServerCertificateIsVerified) {
  http::ClientOptions o = hosts().options();
  // The resolve entry sends the unlisted name to loopback, but the server's certificate does not
  // cover that name, so the handshake fails before any handler runs.
  o.resolve.push_back("unlisted.example:" + std::to_string(server_.port()) + ":127.0.0.1");
  auto res =
      http::NewClient<Answer>(jar_, util::NewOperatingSystem(), o, hosts().redirectPolicy())
          ->Send({"GET", "https://unlisted.example:" + std::to_string(server_.port()) + "/echo", {}, nullptr, "xml"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().text().starts_with("request failed: Get ")) << res.error().text();
  EXPECT_TRUE(seen().empty());
}

// The transport reads its CA file through its client's layer: this one shows the test CA at a
// name where nothing stands on disk.
TEST_F(ClientTest, TheCaFileIsReadThroughTheClientsLayer) {
  // Nothing exists on disk at shownAt; the request only succeeds if the transport reads the CA
  // file through the os layer, which maps that name to the real CA file.
  auto os = std::make_shared<testsupport::ShownFilesOS>();
  http::ClientOptions o = hosts().options();
  const std::string shownAt = dir_ / "nowhere/ca.pem";
  os->shown = {{shownAt, o.caFile}};
  o.caFile = shownAt;
  auto res =
      http::NewClient<Answer>(jar_, os, o, hosts().redirectPolicy())->Send({"GET", url("/echo"), {}, nullptr, "xml"});
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->StatusCode, 200);
  EXPECT_EQ(seen().size(), 1u);
}

// Do returns the answer with its body still to read; the loop reads 10,000-byte pieces until a
// read of 0 and checks each byte against the server's formula.
TEST_F(ClientTest, DoStreamsTheBodyAndLeavesTheJarFileAlone) {
  auto c = newClient<http::Untyped>();
  auto req = c->NewRequest("GET", url("/big"), "");
  ASSERT_TRUE(req) << req.error().text();
  auto resp = c->Do(*req);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ((*resp)->statusCode(), 200);
  EXPECT_EQ((*resp)->contentLength(), 8 << 20);
  size_t total = 0;
  bool same = true;
  char buf[10000];
  for (;;) {
    auto n = (*resp)->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    for (size_t i = 0; i < *n; ++i) same = same && buf[i] == static_cast<char>((total + i) * 7 % 251);
    total += *n;
  }
  EXPECT_EQ(total, size_t{8} << 20);
  EXPECT_TRUE(same);
  // Do never writes the jar file.
  EXPECT_FALSE(fs::exists(cookieFile()));

  // Cookies of Do's answers reach the jar in memory, and the file only with the next Send.
  auto echo = c->Do(*c->NewRequest("GET", url("/echo"), ""));
  ASSERT_TRUE(echo);
  EXPECT_EQ(seen().back().userAgent, http::kUserAgent);
  EXPECT_EQ(jar_->Cookies(url("/")).size(), 1u);
  EXPECT_FALSE(fs::exists(cookieFile()));
}

// An empty address fails in NewRequest; port 1 on loopback fails in Do, with "received error:"
// rather than Send's "request failed:".
TEST_F(ClientTest, DoErrors) {
  auto c = newClient<http::Untyped>();
  auto bad = c->NewRequest("GET", "", "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("failed to create request: ")) << bad.error().text();
  auto req = c->NewRequest("GET", "https://127.0.0.1:1/x", "");
  ASSERT_TRUE(req);
  auto resp = c->Do(*req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(
      resp.error().text().starts_with("received error: Get \"https://127.0.0.1:1/x\": failed to make round trip: "))
      << resp.error().text();
}

// The Untyped record keeps the parsed JSON, including keys a typed record would ignore.
TEST_F(ClientTest, UntypedSendKeepsWhatTheBodyWas) {
  auto c = newClient<http::Untyped>();
  auto res = c->Send({"GET", url("/json"), {}, nullptr, "json"});
  ASSERT_TRUE(res) << res.error().text();
  ASSERT_TRUE(res->Data.Json);
  EXPECT_EQ((*res->Data.Json)["other"], 1);
}

// Initial request plus ten followed redirects makes 11 requests; the eleventh 302 stops the
// client.
TEST_F(ClientTest, RedirectLoopStopsAfterTenRedirects) {
  auto res = send("GET", "/loop");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "request failed: Get \"" + url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(seen().size(), 11u);
}

TEST_F(ClientTest, TypedAnswersAreReadUpTo16MiB) {
  auto whole = send("GET", "/limit");
  ASSERT_TRUE(whole) << whole.error().text();
  // kMaxAnswerBytes less the 36 bytes of head and the 24 of tail built by sizedPlistAnswer.
  EXPECT_EQ(whole->Data.Text.size(), http::kMaxAnswerBytes - 60);  // less the 60 bytes of markup
  // Both the announced and the counted chunked body are refused at one byte over the limit.
  for (const char* path : {"/over-announced", "/over-chunked"}) {
    auto res = send("GET", path);
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().text(), "failed to read response body: the answer is larger than 16777216 bytes") << path;
  }
}

// Outside a redirect, an empty body is an error even with status 200.
TEST_F(ClientTest, EmptyBodyIsAnEmptyDictionaryOnlyInARedirect) {
  for (const char* path : {"/empty500", "/empty200"}) {
    auto res = send("GET", path);
    ASSERT_FALSE(res) << path;
    EXPECT_EQ(res.error().text(), "failed to unmarshal xml: empty answer") << path;
  }
}

// Each header is checked in the round trip before anything is sent: CR, LF or NUL in a value, and
// CR/LF or a space in a name; the NUL case needs the three-byte std::string to keep its NUL.
TEST_F(ClientTest, HeadersThatWouldChangeTheRequestAreRefused) {
  struct Case {
    std::string name, value, error;
  } cases[] = {
      {"X-Test", "a\r\nX-Injected: 1", "invalid header field value for \"X-Test\""},
      {"X-Test", "a\nb", "invalid header field value for \"X-Test\""},
      {"X-Test", std::string("a\0b", 3), "invalid header field value for \"X-Test\""},
      {"X-Test\r\nX-Injected", "1", "invalid header field name \"X-Test\\r\\nX-Injected\""},
      {"Bad Name", "1", "invalid header field name \"Bad Name\""},
  };
  for (const auto& c : cases) {
    auto res = send("GET", "/echo", "xml", {{c.name, c.value}});
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().text(),
              "request failed: Get \"" + url("/echo") + "\": failed to make round trip: " + c.error);
  }
  EXPECT_TRUE(seen().empty());
}

// Options that curl refuses must fail the request, and the error names the curl option that was
// refused.
TEST_F(ClientTest, AnOptionThatCurlRefusesFailsTheRequestNamingIt) {
  struct Case {
    const char* what;
    http::ClientOptions options;
    std::map<std::string, std::string> headers;
    const char* option;
  } cases[] = {
      // Refused silently, the transfer would have no low-speed bound.
      {"negative low-speed limit", {.lowSpeedLimit = -1}, {}, "CURLOPT_LOW_SPEED_LIMIT"},
      // Refused silently, the request would go out without its cookies.
      {"cookie beyond curl's 8 MB", {}, {{"Cookie", "a=" + std::string(8'000'000, 'x')}}, "CURLOPT_COOKIE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = newClient<Answer>(c.options)->Send({"GET", url("/echo"), c.headers, nullptr, "xml"});
    ASSERT_FALSE(res);
    const std::string prefix =
        "request failed: Get \"" + url("/echo") + "\": failed to make round trip: cannot set " + c.option + ": ";
    EXPECT_TRUE(res.error().text().starts_with(prefix)) << res.error().text();
  }
  EXPECT_TRUE(seen().empty());
}

// The reopened jar shows that only the cookie with UTF-8 bytes was saved.
TEST_F(ClientTest, SetCookieBytesThatAreNotUtf8AreDropped) {
  auto res = send("GET", "/set-cookie-bytes");
  ASSERT_TRUE(res) << res.error().text();
  auto reopened = http::openCookieJar(util::NewOperatingSystem(), cookieFile(), jarOptions());
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto cookies = (*reopened)->Cookies(url("/"));
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].Name, "good");
}

// Servers that stop answering: every exchange ends within the client's bounds (short here).
class ClientBounds : public ::testing::Test {
 protected:
  // The jar is opened without options, so it uses the jar's default lock time-out.
  void SetUp() override {
    auto jar = http::openCookieJar(util::NewOperatingSystem(), dir_ / "cookies");
    ASSERT_TRUE(jar) << jar.error().text();
    jar_ = *jar;
  }

  // Returns null when the stall server fails to start; the EXPECT has already marked the test
  // failed, and callers ASSERT on the pointer.
  std::unique_ptr<fakes::StallServer> serve(fakes::StallOptions o) {
    o.certPath = testsupport::testPkiDir() + "/server.pem";
    o.keyPath = testsupport::testPkiDir() + "/server-key.pem";
    auto s = fakes::StallServer::start(std::move(o));
    EXPECT_TRUE(s) << s.error().text();
    return s ? std::move(*s) : nullptr;
  }
  static std::string address(const fakes::StallServer& s) {
    return "https://127.0.0.1:" + std::to_string(s.port()) + "/packages/a.ipa";
  }

  // The connect time-out covers the TLS handshake, which takes over a second under the thread
  // sanitizer on a loaded machine.
  http::ClientOptions options = testsupport::storeClientOptions({.connectTimeout = 5s, .lowSpeedTime = 1s});
  // Redirect policy for the store's authentication host; these stall servers never redirect.
  http::HttpClient::RedirectPolicy policy = http::storeRedirectPolicy(testsupport::storeHosts().authHost);
  testsupport::TempDir dir_;  // outlives the jar that keeps its file there
  std::shared_ptr<http::CookieJar> jar_;
};

// Silence after accept fails on the connect time-out inside the first request; a stall after the
// headers or in the body fails on the low-speed bound while the body is read.
TEST_F(ClientBounds, SilentOrStalledServersFail) {
  struct Case {
    const char* name;
    fakes::Stall mode;
    const char* prefix;
    const char* curlText;
  } cases[] = {
      {"silent after accept", fakes::Stall::SilentAfterAccept, "request failed: Get ", "timeout"},
      {"stall after headers", fakes::Stall::AfterHeaders, "failed to read response body: ", "too slow"},
      {"stall in body", fakes::Stall::InBody, "failed to read response body: ", "too slow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte of the body at most: curl averages the speed over up to 5 s, so a burst
    // before the stall would only delay the failure.
    auto server = serve({.mode = c.mode, .body = plistBody("never complete"), .sentBeforeStall = 1});
    ASSERT_TRUE(server);
    auto start = std::chrono::steady_clock::now();
    auto res = http::NewClient<Answer>(jar_, util::NewOperatingSystem(), options, policy)
                   ->Send({"GET", address(*server), {}, nullptr, "xml"});
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().text().starts_with(c.prefix)) << res.error().text();
    EXPECT_NE(res.error().text().find(c.curlText), std::string::npos) << res.error().text();
    // 20 s stays well above the 5 s connect time-out and the 1 s low-speed time, so only an
    // exchange that hangs breaks it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // One connection per case: the client does not retry a stalled exchange.
    EXPECT_EQ(server->connections(), 1);
  }
}

TEST_F(ClientBounds, StreamedDownloadStalledInTheBodyFailsAndASlowOneFinishes) {
  // curl recomputes the speed once a second of the clock, and between two of those it checks
  // the last figure: with a low-speed time of 1 s, a transfer that starts just before such a
  // second can read as stalled for a whole second before its first bytes are counted. 2 s
  // leaves room for that.
  http::ClientOptions o = options;
  o.lowSpeedTime = 2s;
  const std::string body = "0123456789abcdef0123456789abcdef";
  auto stalled = serve({.mode = fakes::Stall::InBody, .body = body, .sentBeforeStall = 1});
  // 2 bytes every 200 ms is 10 bytes/s, above the 1 byte/s limit; 32 bytes take 16 writes.
  auto slow = serve({.mode = fakes::Stall::Trickle, .body = body, .trickleChunk = 2, .trickleInterval = 200ms});
  ASSERT_TRUE(stalled && slow);
  auto c = http::NewClient<http::Untyped>(jar_, util::NewOperatingSystem(), o, policy);
  // Streams through Do and readAll, so the low-speed bound is checked during body reads too.
  auto readAll = [&](const fakes::StallServer& s) -> util::Result<std::string> {
    auto resp = c->Do(*c->NewRequest("GET", address(s), ""));
    if (!resp) return util::fail(resp.error());
    return (*resp)->readAll();
  };
  auto cut = readAll(*stalled);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().text().find("too slow"), std::string::npos) << cut.error().text();
  // 32 bytes over 3.2 s, longer than the low-speed time but never below 1 byte/s.
  auto whole = readAll(*slow);
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, body);
  // The server counts a body as sent after its last write, which the client may beat by as
  // long as the server's thread waits for a core: the bound only ends a server that hangs.
  for (int i = 0; i < 1000 && slow->completed() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(slow->completed(), 1);
}

// Each default bounds an exchange: 30 s to connect, 60 s below 1 byte/s, 10 redirects.
TEST(ClientOptions, DefaultsBoundEveryExchange) {
  http::ClientOptions o;
  EXPECT_EQ(o.connectTimeout, 30s);
  EXPECT_EQ(o.lowSpeedTime, 60s);
  EXPECT_EQ(o.lowSpeedLimit, 1);
  EXPECT_EQ(o.maxRedirects, 10);
}

TEST(TrustedRoots, SystemBundleThenTheExtraFile) {
  auto os = util::NewOperatingSystem();
  auto dir = testsupport::testPkiDir();
  // The first argument's contents come first and the extra file's come last; a missing extra file
  // fails.
  auto both = http::detail::trustedRoots(*os, dir + "/server.pem", dir + "/ca.pem");
  ASSERT_TRUE(both) << both.error().text();
  std::ifstream ca(dir + "/ca.pem"), server(dir + "/server.pem");
  std::stringstream a, b;
  a << ca.rdbuf();
  b << server.rdbuf();
  EXPECT_TRUE(both->starts_with(b.str()));
  EXPECT_TRUE(both->ends_with(a.str()));
  auto missing = http::detail::trustedRoots(*os, dir + "/server.pem", dir + "/absent.pem");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("cannot read CA file")) << missing.error().text();
}

// The CA files are read as regular files within a limit: a FIFO without a writer is not waited
// on (as the system bundle it is passed over, as the extra file it fails), a larger file is
// not read whole.
TEST(TrustedRoots, WhatIsNoSmallFileIsNotReadWhole) {
  auto os = util::NewOperatingSystem();
  auto pki = testsupport::testPkiDir();
  testsupport::TempDir dir;
  const std::string fifo = dir / "fifo", large = dir / "large";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream out(large);
    out << std::ifstream(pki + "/ca.pem").rdbuf();
  }
  // Grows the copy to one byte past kMaxCaFileBytes.
  ASSERT_EQ(::truncate(large.c_str(), off_t(http::detail::kMaxCaFileBytes) + 1), 0);

  util::Result<std::string> roots;
  // As the system bundle, the writerless FIFO is passed over without blocking, leaving only the
  // extra CA.
  ASSERT_TRUE(testsupport::finishesWithin(5s, fifo, [&] {
    roots = http::detail::trustedRoots(*os, fifo, pki + "/ca.pem");
  })) << "the system bundle's read blocked";
  ASSERT_TRUE(roots) << roots.error().text();
  std::stringstream ca;
  ca << std::ifstream(pki + "/ca.pem").rdbuf();
  EXPECT_EQ(*roots, ca.str());
  // A system bundle past the limit is skipped the same way, not read whole.
  roots = http::detail::trustedRoots(*os, large, pki + "/ca.pem");
  ASSERT_TRUE(roots) << roots.error().text();
  EXPECT_EQ(*roots, ca.str()) << "a system bundle past the limit is passed over";

  // As the extra file, both the FIFO and the oversized file fail, and the error names the file.
  for (const std::string& extra : {fifo, large}) {
    SCOPED_TRACE(extra);
    ASSERT_TRUE(testsupport::finishesWithin(5s, fifo, [&] { roots = http::detail::trustedRoots(*os, "", extra); }))
        << "the extra file's read blocked";
    ASSERT_FALSE(roots);
    EXPECT_TRUE(roots.error().text().starts_with("cannot read CA file \"" + extra + "\": ")) << roots.error().text();
  }
}

}  // namespace

namespace {

// Three separate clients reuse one kept-alive connection, because the pool belongs to the shared
// transport; the server sees the same remote port each time.
TEST(ConnectionPool, KeepAliveConnectionsServeLaterClients) {
  testsupport::TestServer server;
  // Long enough for a loaded machine to make the next client before the connection goes.
  server.keepConnections(true, 3);
  std::mutex mu;
  std::vector<int> ports;
  // Records the client's source port; the vector is guarded because handlers run on server
  // threads.
  server.routes().Get("/p", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    ports.push_back(req.remote_port);
    res.set_content("{}", "application/json");
  });
  server.start();
  const testsupport::LoopbackStore hosts(server.port());
  const testsupport::TempDir dir;
  auto jar = http::openCookieJar(util::NewOperatingSystem(), dir / "cookies");
  ASSERT_TRUE(jar);
  // Decodes any JSON; the route answers "{}".
  struct Empty {
    static util::Result<Empty> fromJson(const nlohmann::json&) { return Empty{}; }
  };
  for (int i = 0; i < 3; ++i) {
    // A new client each time: the pool belongs to the shared transport.
    auto res = http::NewClient<Empty>(*jar, util::NewOperatingSystem(), hosts.options(), hosts.redirectPolicy())
                   ->Send({"GET", "https://" + hosts.authHost() + "/p", {}, nullptr, "json"});
    ASSERT_TRUE(res) << res.error().text();
  }
  std::lock_guard l(mu);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

}  // namespace
