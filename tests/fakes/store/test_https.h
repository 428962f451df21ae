// A libcurl client for the fake store's own tests: one exchange, no redirects followed,
// every store host name resolved to the fake store's loopback port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fakes::selftest {

struct HttpsRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};  // "Name: value"
  std::string body{};
  // When set, receives the body instead of HttpsReply::body; return false to abort.
  std::function<bool(const char* data, size_t size)> sink{};
};

struct HttpsReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::uint64_t bytes = 0;  // body bytes received
  std::string error{};      // curl's text when the exchange failed

  std::string header(const std::string& name) const;  // first, without regard to case
  std::vector<std::string> headerValues(const std::string& name) const;
};

HttpsReply fetch(const HttpsRequest& request, const std::string& caPath, int port);

// The shared test PKI: the fake store serves cert and key, clients trust ca.
struct Pki {
  std::string cert, key, ca;
};
Pki testPki();

// A login-style XML property-list body of string keys (one line, keys as given).
std::string plistBody(const std::vector<std::pair<std::string, std::string>>& strings,
                      const std::vector<std::pair<std::string, long long>>& integers = {});

}  // namespace fakes::selftest
