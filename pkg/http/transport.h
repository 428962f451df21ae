// One HTTP exchange: the request as it goes on the wire, the streamed response, and the
// round-trippers that carry one request to one response (no redirects, no cookies).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace http {

// The User-Agent of every store request.
inline constexpr std::string_view kUserAgent =
    "Configurator/2.17 (Macintosh; OS X 15.2; 24C5089c) AppleWebKit/0620.1.16.11.6";

// A request as the platform client sends it.
class RawRequest {
 public:
  std::string method;
  std::string url;
  std::string body;  // empty: no body
  // Under canonical names, one value each.
  std::map<std::string, std::string> headers;

  // Sets the header under the canonical form of name, replacing any value.
  void setHeader(std::string_view name, std::string value);
  // The value of the header, or null.
  const std::string* header(std::string_view name) const;
  void removeHeader(std::string_view name);
};

// The body of a response as it arrives.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes into buf; 0 at the end of the body.
  virtual util::Result<size_t> read(char* buf, size_t n) = 0;
};

// A response whose body the caller reads incrementally. Destroying it (or close())
// releases the body; an unread rest is dropped with its connection.
class Response {
 public:
  Response(int status, std::vector<std::pair<std::string, std::string>> headers, std::string url, int64_t contentLength,
           std::unique_ptr<BodyReader> body);

  int statusCode() const { return status_; }
  // The first value of a header (name in any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of a header, in the order received.
  std::vector<std::string> headerValues(std::string_view name) const;
  // Every header under its canonical name, its values joined by "; " in the order received.
  std::map<std::string, std::string> joinedHeaders() const;
  // The announced length of the body, -1 when it is not announced.
  int64_t contentLength() const { return contentLength_; }
  // The address that answered.
  const std::string& url() const { return url_; }

  // Up to n bytes of the body; 0 at its end.
  util::Result<size_t> read(char* buf, size_t n);
  // The rest of the body.
  util::Result<std::string> readAll();
  // The rest of the body when it holds at most limit bytes; a longer body fails at once
  // when its announced length says so, else as soon as the limit is passed.
  util::Result<std::string> readAll(size_t limit);
  void close() { body_.reset(); }

 private:
  int status_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string url_;
  int64_t contentLength_;
  std::unique_ptr<BodyReader> body_;
};

// Sends one request and returns its response once the headers have arrived.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual util::Result<std::unique_ptr<Response>> RoundTrip(RawRequest& req) = 0;
};

// The bounds on every exchange of a client. A transfer never waits without limit: the
// connection (with the TLS handshake) must be up within connectTimeout, and a transfer
// that moves fewer than lowSpeedLimit bytes per second for lowSpeedTime fails; a slow
// transfer that keeps moving runs as long as it needs.
struct ClientOptions {
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::seconds lowSpeedTime{60};  // whole seconds, at least 1
  long lowSpeedLimit = 1;                 // bytes per second
  // Redirects followed for one request; the next one fails "stopped after N redirects".
  int maxRedirects = 10;
  // A CA file trusted besides the system's roots (test builds; empty: none).
  std::string caFile{};
  // Addresses that curl takes instead of asking DNS, "host:port:address" each (test builds).
  std::vector<std::string> resolve{};
};

// A transport over libcurl with the given bounds and overrides. Every such transport shares
// one pool of connections, DNS answers and TLS sessions in the process. It trusts the
// system's roots plus options.caFile when that is set (both read through os, once), and
// applies options.resolve.
// A header name that is not a token, or a name or value with CR, LF or NUL, fails the
// request before anything is sent.
std::shared_ptr<RoundTripper> newTransport(std::shared_ptr<util::OperatingSystem> os, const ClientOptions& options);

// Puts the store's User-Agent on every request that has none (or an empty one) and hands
// it to T. On failure "failed to make round trip: %w".
class AddHeaderTransport : public RoundTripper {
 public:
  explicit AddHeaderTransport(std::shared_ptr<RoundTripper> t) : T(std::move(t)) {}
  util::Result<std::unique_ptr<Response>> RoundTrip(RawRequest& req) override;

  std::shared_ptr<RoundTripper> T;
};

namespace detail {
// The most a CA file is read for (a system bundle of every root is a few hundred KiB).
inline constexpr size_t kMaxCaFileBytes = size_t(4) << 20;
// The certificates that the default transport trusts: the system bundle (if readable)
// followed by the extra file, each read through os as a regular file of at most
// kMaxCaFileBytes. Fails when the extra file cannot be read so.
util::Result<std::string> trustedRoots(util::OperatingSystem& os, const std::string& systemBundle,
                                       const std::string& extraFile);
}  // namespace detail

}  // namespace http
