// Cookies and the cookie-jar interface.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"

namespace http {

// A cookie as an answer sets it (Set-Cookie) or as the jar hands it out (name and value).
struct Cookie {
  std::string Name;
  std::string Value;
  std::string Path;    // empty: not given
  std::string Domain;  // empty: not given (host-only)
  std::optional<std::chrono::system_clock::time_point> Expires;
  // Max-Age in seconds when given; zero or negative deletes the cookie.
  std::optional<int64_t> MaxAge;
  bool Secure = false;
  bool HttpOnly = false;
  std::string SameSite;
};

// One Set-Cookie header value; nullopt when it names no valid cookie.
std::optional<Cookie> parseSetCookie(std::string_view line);

// The value test of parseSetCookie: valid UTF-8 without control bytes (DEL included) or ";",
// so that a Cookie header carries it as one value. (A name is an HTTP token: validToken.)
bool validCookieValue(std::string_view value);

// The dates of RFC 6265 section 5.1.1.
std::optional<std::chrono::system_clock::time_point> parseCookieDate(std::string_view text);

// The cookie store that the HTTP client and the typed layer share. Implementations guard
// themselves: every operation may be called from several threads.
class CookieJar {
 public:
  virtual ~CookieJar() = default;
  // The cookies to send to the address, in the order they are to be sent.
  virtual std::vector<Cookie> Cookies(const std::string& url) = 0;
  // Writes the jar to its file.
  virtual util::Status Save() = 0;
  // Takes the cookies of an answer from the address.
  virtual void SetCookies(const std::string& url, const std::vector<Cookie>& cookies) = 0;
};

}  // namespace http
