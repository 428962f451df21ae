#include "pkg/http/header.h"

#include <curl/curl.h>

#include <memory>

namespace http {

namespace {

bool tokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl_free(p); }
};

}  // namespace

bool validToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tokenChar(c)) return false;
  return true;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string canonicalHeaderKey(std::string_view name) {
  if (!validToken(name)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

util::Result<UrlParts> parseUrl(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string text(url);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", text, curl_url_strerror(rc)));
  UrlParts parts;
  CurlStr scheme, host, path;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0);
  curl_url_get(u.get(), CURLUPART_PATH, &path.p, 0);
  parts.scheme = toLower(scheme.p ? scheme.p : "");
  parts.host = toLower(host.p ? host.p : "");
  if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  parts.path = path.p && *path.p ? path.p : "/";
  return parts;
}

util::Result<std::string> resolveReference(std::string_view base, std::string_view ref) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  std::string b(base), r(ref);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", b, curl_url_strerror(rc)));
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", r, curl_url_strerror(rc)));
  CurlStr out;
  if (auto rc = curl_url_get(u.get(), CURLUPART_URL, &out.p, 0); rc != CURLUE_OK)
    return util::fail(util::errorf("parse %q: %s", r, curl_url_strerror(rc)));
  return std::string(out.p);
}

util::Status checkHeaders(const std::map<std::string, std::string>& headers) {
  for (const auto& [name, value] : headers) {
    if (!validToken(name)) return util::fail(util::errorf("invalid header field name %q", name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return util::fail(util::errorf("invalid header field value for %q", name));
  }
  return {};
}

}  // namespace http
