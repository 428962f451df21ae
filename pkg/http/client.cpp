#include "pkg/http/client.h"

#include "pkg/http/header.h"

namespace http::detail {

const util::Error errNoPlistDecoder = util::newError("the answer type cannot be read from a property list");
const util::Error errNoJsonDecoder = util::newError("the answer type cannot be read from JSON");

util::Result<RawRequest> newRequest(const std::string& method, const std::string& url, std::string body) {
  std::string m = method.empty() ? "GET" : method;
  if (!validToken(m)) return util::fail(util::errorf("invalid method %q", m));
  if (auto u = parseUrl(url); !u) return util::fail(u.error());
  RawRequest req;
  req.method = std::move(m);
  req.url = url;
  req.body = std::move(body);
  return req;
}

util::Result<PlistValue> decodePlistBody(const std::string& body) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return PlistValue(PlistValue::Dict{});
  return parsePlist(body);
}

util::Result<nlohmann::json> decodeJsonBody(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without the bracketed tag
    std::string text = e.what();
    if (text.starts_with("[")) {
      auto end = text.find("] ");
      if (end != std::string::npos) text = text.substr(end + 2);
    }
    return util::fail(util::newError(text));
  }
}

}  // namespace http::detail
