// The store's answers as the typed client reads them: the input is the body of a 200 answer,
// sent through http::client<R>::Send over a transport that hands it back, once for each
// answer record: the JSON of search and lookup, and the property lists of login, purchase and
// the download ticket.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "pkg/appstore/answers.h"
#include "pkg/http/client.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class StringBody : public http::BodyReader {
 public:
  explicit StringBody(std::string_view s) : s_(s) {}
  util::Result<size_t> read(char* buf, size_t n) override {
    n = std::min(n, s_.size());
    std::memcpy(buf, s_.data(), n);
    s_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view s_;
};

class CannedTransport : public http::RoundTripper {
 public:
  std::string_view body;
  util::Result<std::unique_ptr<http::Response>> RoundTrip(http::RawRequest& req) override {
    return std::make_unique<http::Response>(200, std::vector<std::pair<std::string, std::string>>{}, req.url,
                                            static_cast<int64_t>(body.size()), std::make_unique<StringBody>(body));
  }
};

class NoJar : public http::CookieJar {
 public:
  std::vector<http::Cookie> Cookies(const std::string&) override { return {}; }
  util::Status Save() override { return {}; }
  void SetCookies(const std::string&, const std::vector<http::Cookie>&) override {}
};

template <class R>
void send(std::string_view body, const http::ResponseFormat& format) {
  static auto transport = std::make_shared<CannedTransport>();
  static auto jar = std::make_shared<NoJar>();
  static http::client<R> client(
      std::make_shared<http::HttpClient>(transport, jar, http::storeRedirectPolicy("store.fuzz.test")), jar);
  transport->body = body;
  // Search's limit in the application: the search answer's filter keeps at most 5 apps.
  auto res = client.Send({.Method = "POST",
                          .URL = "https://store.fuzz.test/answer",
                          .Headers = {},
                          .Payload = nullptr,
                          .ResponseFormat = format,
                          .MaxResults = 5});
  if (!res) return;
  fuzz::check(res->StatusCode == 200, "a decoded answer lost its status");
  if constexpr (std::is_same_v<R, appstore::searchResult>)
    fuzz::check(res->Data.Results.size() <= 5, "a search answer kept more apps than the limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::bytes(data, size);
  send<appstore::searchResult>(in, http::ResponseFormatJSON);
  send<appstore::loginResult>(in, http::ResponseFormatXML);
  send<appstore::purchaseResult>(in, http::ResponseFormatXML);
  send<appstore::downloadResult>(in, http::ResponseFormatXML);
  return 0;
}
