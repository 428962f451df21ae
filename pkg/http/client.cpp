/*
 * Provides the out-of-line helpers of the typed client template: building and checking a raw
 * request, and turning an answer body into a property-list value or a JSON document. Both decoders
 * bound what a body may cost before it is parsed. The two decoder errors are what client<R>
 * returns when R cannot decode the requested format.
 */
#include "pkg/http/client.h"

#include <utility>

#include "pkg/http/header.h"

namespace http::detail {

const util::Error errNoPlistDecoder = util::newError("the answer type cannot be read from a property list");
const util::Error errNoJsonDecoder = util::newError("the answer type cannot be read from JSON");

util::Result<RawRequest> newRequest(const std::string& method, const std::string& url, std::string body) {
  // An empty method becomes GET; a method that is not a token is refused.
  std::string m = method.empty() ? "GET" : method;
  if (!validToken(m)) return util::fail(util::errorf("invalid method %q", m));
  // The URL is parsed only to check it; the request keeps the original string.
  if (auto u = parseUrl(url); !u) return util::fail(u.error());
  RawRequest req;
  req.method = std::move(m);
  req.url = url;
  req.body = std::move(body);
  return req;
}

util::Result<plist::PlistValue> decodePlistBody(const std::string& body, int status) {
  // Whitespace-only bodies are decided by status before the parser sees them.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    // Made in place: g++ 12 takes a moved-from temporary's variant for uninitialised.
    if (status >= 300 && status < 400) return util::Result<plist::PlistValue>(std::in_place, plist::PlistValue::Dict{});
    return util::fail(util::newError("empty answer"));
  }
  return plist::parsePlist(body, kMaxAnswerValues);
}

// Counts brackets outside strings only. A backslash skips the next character, so an escaped quote
// does not end the string, and closers at depth zero are ignored, leaving malformed text to the
// parser. With maxDepth 2, "[[[" fails at the third bracket.
util::Status checkJsonDepth(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return util::fail(util::newError("JSON is nested too deeply"));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

util::Result<nlohmann::json> decodeJsonBody(const std::string& body, const nlohmann::json::parser_callback_t& filter) {
  if (auto depth = checkJsonDepth(body, kMaxJsonDepth); !depth) return util::fail(depth.error());
  try {
    // Parser exceptions become errors; the callback filter drops values while parsing.
    return nlohmann::json::parse(body, filter);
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
