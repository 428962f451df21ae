// Header names and the parts of an address.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace http {

// The canonical form of a header name: the first letter and every letter after "-" upper
// case, the rest lower case ("content-type" -> "Content-Type"). A name holding a byte
// that is not allowed in a header name is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// True when s is a non-empty HTTP token (methods and header names).
bool validToken(std::string_view s);

// Refuses headers that would change the request on the wire: a name that is not a token
// ("invalid header field name %q") or a value holding CR, LF or NUL ("invalid header
// field value for %q").
util::Status checkHeaders(const std::map<std::string, std::string>& headers);

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string path;    // "/" when empty; without query and fragment
};

// Splits an absolute http/https (or other) address; fails on text that is not an address.
util::Result<UrlParts> parseUrl(std::string_view url);

// The address that ref names relative to base (a redirect's Location).
util::Result<std::string> resolveReference(std::string_view base, std::string_view ref);

}  // namespace http
