/*
 * Checks header names and values against the HTTP token rules, puts header names into canonical
 * case, and splits and resolves addresses with libcurl's URL parser. The address functions load
 * libcurl on first use and fail with its load error when it is missing. Each builds a fresh URL
 * handle, and it and every string libcurl hands back are owned by a small object whose destructor
 * frees them, so every early return releases them.
 */
#include "pkg/http/header.h"

#include "pkg/http/curl_library.h"
#include "pkg/util/string.h"

namespace http {

namespace {

// The token bytes of HTTP are ASCII letters, digits and these fifteen marks; space, control bytes,
// separators such as ':' and '"', and any byte above 127 are refused.
bool tokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
  }
  return false;
}

// A URL handle of libcurl's parser, and the strings it hands out.
struct Url {
  explicit Url(const CurlLibrary& c) : curl(c), u(c.url()) {}
  ~Url() { curl.url_cleanup(u); }
  // Copying is deleted so each handle and each string is freed by exactly one destructor.
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;
  const CurlLibrary& curl;
  CURLU* u;
};
struct CurlStr {
  explicit CurlStr(const CurlLibrary& c) : curl(c) {}
  ~CurlStr() { curl.free(p); }
  CurlStr(const CurlStr&) = delete;
  CurlStr& operator=(const CurlStr&) = delete;
  const CurlLibrary& curl;
  char* p = nullptr;
};

}  // namespace

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

// upper is true only right after a '-' (and at the start); other token bytes pass through but
// still clear it, so "www-1a" becomes "Www-1a" and "x-API-key" becomes "X-Api-Key".
std::string canonicalHeaderKey(std::string_view name) {
  if (!validToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

util::Result<UrlParts> parseUrl(std::string_view url) {
  auto loaded = curlLibrary();
  if (!loaded) return util::fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  Url u(curl);
  std::string text(url);
  // The flag lets libcurl accept a scheme it does not itself support, so any scheme parses.
  if (auto rc = curl.url_set(u.u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", text, curl.url_strerror(rc)));
  UrlParts parts;
  CurlStr scheme(curl), host(curl), path(curl);
  // A part that is not handed back leaves its pointer null, which the lines below read as an empty
  // string or "/".
  curl.url_get(u.u, CURLUPART_SCHEME, &scheme.p, 0);
  curl.url_get(u.u, CURLUPART_HOST, &host.p, 0);
  curl.url_get(u.u, CURLUPART_PATH, &path.p, 0);
  parts.scheme = util::toLower(scheme.p ? scheme.p : "");
  parts.host = util::toLower(host.p ? host.p : "");
  // libcurl gives an IPv6 host inside brackets, "[::1]" becoming "::1"; the size check keeps a
  // lone "[" from being cut.
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.path = path.p && *path.p ? path.p : "/";
  return parts;
}

util::Result<std::string> resolveReference(std::string_view base, std::string_view ref) {
  auto loaded = curlLibrary();
  if (!loaded) return util::fail(loaded.error());
  const CurlLibrary& curl = **loaded;
  Url u(curl);
  std::string b(base), r(ref);
  if (auto rc = curl.url_set(u.u, CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", b, curl.url_strerror(rc)));
  if (auto rc = curl.url_set(u.u, CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", r, curl.url_strerror(rc)));
  CurlStr out(curl);
  if (auto rc = curl.url_get(u.u, CURLUPART_URL, &out.p, 0); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", r, curl.url_strerror(rc)));
  return std::string(out.p);
}

util::Status checkHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (!validToken(name)) return util::fail(util::errorf("invalid header field name %q", name));
    // The three-byte view counts the NUL; a plain literal would end before it and never look for
    // NUL.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return util::fail(util::errorf("invalid header field value for %q", name));
  }
  return {};
}

}  // namespace http
