// The typed HTTP client: one instance per answer record R.
//
//   auto c = http::NewClient<loginResult>(jar, os, options, http::storeRedirectPolicy(hosts.authHost));
//   auto res = c->Send({.Method = "POST", .URL = url, .Headers = {...},
//                       .Payload = std::make_shared<http::XMLPayload>(dict),
//                       .ResponseFormat = http::ResponseFormatXML});
//
// R decodes itself (see decode.h): fromPlist for "xml", fromJson for "json". A format
// that R cannot decode fails with the unmarshal text of that format.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pkg/http/cookie.h"
#include "pkg/http/decode.h"
#include "pkg/http/payload.h"
#include "pkg/http/platform_client.h"
#include "pkg/http/result.h"
#include "pkg/http/transport.h"
#include "pkg/plist/plist.h"
#include "pkg/util/error.h"

namespace http {

// How to read an answer: "json" or "xml" (a property list); other values fail at Send.
using ResponseFormat = std::string;
inline const ResponseFormat ResponseFormatJSON = "json";
inline const ResponseFormat ResponseFormatXML = "xml";

struct Request {
  std::string Method;
  std::string URL;
  std::map<std::string, std::string> Headers;
  std::shared_ptr<const http::Payload> Payload;  // null: empty body
  http::ResponseFormat ResponseFormat;
  // How many results the request asked for (the limit of a search), for an answer record
  // that reads a list of results with a filter (see JsonFiltered); unset: no bound.
  std::optional<size_t> MaxResults{};
};

// An answer record R whose JSON answer is read through a filter: R::jsonFilter(request) is
// a parser callback that drops, while the text is read, what R does not keep, so that it is
// never built.
template <class R>
concept JsonFiltered = requires(const Request& r) {
  { R::jsonFilter(r) } -> std::same_as<nlohmann::json::parser_callback_t>;
};

// The answer of the untyped client: whatever the body decoded to.
struct Untyped {
  std::optional<nlohmann::json> Json;
  std::optional<plist::PlistValue> Plist;
  static util::Result<Untyped> fromJson(const nlohmann::json& j) { return Untyped{j, std::nullopt}; }
  static util::Result<Untyped> fromPlist(const plist::PlistValue& v) { return Untyped{std::nullopt, v}; }
};

template <class R>
class Client {
 public:
  virtual ~Client() = default;
  // Sends a platform request (cookies, User-Agent, redirect policy); the caller reads the
  // body. Does not save the cookie jar. On failure "received error: %w".
  virtual util::Result<std::unique_ptr<Response>> Do(const RawRequest& req) = 0;
  // A platform request; on failure "failed to create request: %w".
  virtual util::Result<RawRequest> NewRequest(const std::string& method, const std::string& url, std::string body) = 0;
  // The full typed exchange; saves the cookie jar once an answer has arrived.
  virtual util::Result<Result<R>> Send(const Request& req) = 0;
};

// A typed answer's body is read whole up to this size; a longer one fails while it arrives
// ("the answer is larger than 16777216 bytes"). Package downloads stream through Do.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;

// A property-list answer stands for at most this many values (parsePlist's count: keys
// included, a shared object at each of its references). A ticket holds hundreds, a version
// list tens of thousands; 16 MiB could stand for billions.
inline constexpr uint64_t kMaxAnswerValues = uint64_t{1} << 18;

namespace detail {

// JSON and property-list answers nest at most this deep.
inline constexpr size_t kMaxJsonDepth = 512;

util::Result<RawRequest> newRequest(const std::string& method, const std::string& url, std::string body);
// Reads the body. An empty (all white space) body is an empty dictionary in a redirect
// (3xx, the bodiless 302 of the login) and "empty answer" in any other answer; at most
// kMaxAnswerValues values.
util::Result<plist::PlistValue> decodePlistBody(const std::string& body, int status);
// Refuses text whose arrays and objects nest deeper than maxDepth, without parsing it.
util::Status checkJsonDepth(std::string_view text, size_t maxDepth);
// Reads the body whole, through the filter when one is given.
util::Result<nlohmann::json> decodeJsonBody(const std::string& body,
                                            const nlohmann::json::parser_callback_t& filter = nullptr);
extern const util::Error errNoPlistDecoder;
extern const util::Error errNoJsonDecoder;

}  // namespace detail

// The implementation of Client.
template <class R>
class client : public Client<R> {
 public:
  client(std::shared_ptr<HttpClient> internal, std::shared_ptr<CookieJar> jar)
      : internalClient(std::move(internal)), cookieJar(std::move(jar)) {}

  util::Result<std::unique_ptr<Response>> Do(const RawRequest& req) override {
    auto resp = internalClient->Do(req);
    if (!resp) return util::fail(util::errorf("received error: %w", resp.error()));
    return resp;
  }

  util::Result<RawRequest> NewRequest(const std::string& method, const std::string& url, std::string body) override {
    auto req = detail::newRequest(method, url, std::move(body));
    if (!req) return util::fail(util::errorf("failed to create request: %w", req.error()));
    return req;
  }

  util::Result<Result<R>> Send(const Request& r) override {
    std::string body;
    if (r.Payload) {
      auto data = r.Payload->data();
      if (!data) return util::fail(util::errorf("failed to get payload data: %w", data.error()));
      body = std::move(*data);
    }
    auto req = NewRequest(r.Method, r.URL, std::move(body));
    if (!req) return util::fail(req.error());
    for (const auto& [name, value] : r.Headers) req->setHeader(name, value);

    auto resp = internalClient->Do(*req);
    if (!resp) return util::fail(util::errorf("request failed: %w", resp.error()));
    // The body is released when resp goes out of scope, on every path.

    if (auto saved = cookieJar->Save(); !saved)
      return util::fail(util::errorf("failed to save cookies: %w", saved.error()));

    if (r.ResponseFormat == ResponseFormatJSON) {
      auto text = (*resp)->readAll(kMaxAnswerBytes);
      if (!text) return util::fail(util::errorf("failed to read response body: %w", text.error()));
      auto data = decodeJson(*text, r);
      if (!data) return util::fail(util::errorf("failed to unmarshal json: %w", data.error()));
      return Result<R>{(*resp)->statusCode(), {}, std::move(*data)};
    }
    if (r.ResponseFormat == ResponseFormatXML) {
      auto text = (*resp)->readAll(kMaxAnswerBytes);
      if (!text) return util::fail(util::errorf("failed to read response body: %w", text.error()));
      auto data = decodePlist(*text, (*resp)->statusCode());
      if (!data) return util::fail(util::errorf("failed to unmarshal xml: %w", data.error()));
      return Result<R>{(*resp)->statusCode(), (*resp)->joinedHeaders(), std::move(*data)};
    }
    return util::fail(util::errorf("content type is not supported (%s)", r.ResponseFormat));
  }

  std::shared_ptr<HttpClient> internalClient;
  std::shared_ptr<CookieJar> cookieJar;

 private:
  static util::Result<R> decodeJson(const std::string& text, const Request& req) {
    if constexpr (JsonDecodable<R>) {
      nlohmann::json::parser_callback_t filter;
      if constexpr (JsonFiltered<R>) filter = R::jsonFilter(req);
      auto j = detail::decodeJsonBody(text, filter);
      if (!j) return util::fail(j.error());
      try {
        return R::fromJson(*j);
      } catch (const std::exception& e) {
        return util::fail(util::newError(e.what()));
      }
    } else {
      return util::fail(detail::errNoJsonDecoder);
    }
  }

  static util::Result<R> decodePlist(const std::string& text, int status) {
    if constexpr (PlistDecodable<R>) {
      auto v = detail::decodePlistBody(text, status);
      if (!v) return util::fail(v.error());
      return R::fromPlist(*v);
    } else {
      return util::fail(detail::errNoPlistDecoder);
    }
  }
};

// A client over a new AddHeaderTransport around a curl transport with the given bounds
// (see ClientOptions: 30 s to connect, 60 s below 1 byte/s, 10 redirects), with the given
// jar (required) and a redirect policy (storeRedirectPolicy for the store's clients); the
// transport reads its CA files through os.
template <class R>
std::shared_ptr<Client<R>> NewClient(std::shared_ptr<CookieJar> jar, std::shared_ptr<util::OperatingSystem> os,
                                     const ClientOptions& options, HttpClient::RedirectPolicy policy) {
  auto internal =
      std::make_shared<HttpClient>(std::make_shared<AddHeaderTransport>(newTransport(std::move(os), options)), jar,
                                   std::move(policy), options.maxRedirects);
  return std::make_shared<client<R>>(std::move(internal), std::move(jar));
}

}  // namespace http
