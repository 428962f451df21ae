/*
 * Parses Set-Cookie lines into Cookie records. parseSetCookie splits the name=value pair from the
 * attributes, checks the name as a token and the value with validCookieValue, reads Expires
 * through parseCookieDate and Max-Age with saturation, and ignores unknown attributes. A bad name
 * or value, or a Path or Domain that is not UTF-8, rejects the whole cookie; a bad Expires or
 * Max-Age only leaves that field unset.
 */
#include "pkg/http/cookie.h"

#include <cctype>
#include <cstdint>
#include <ctime>

#include "pkg/http/header.h"
#include "pkg/plist/plist.h"
#include "pkg/util/string.h"

namespace http {

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Date tokens are separated by tab and these ASCII punctuation ranges; digits, letters and ':' are
// not delimiters, so "08:49:37" stays one token.
bool delimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1..max digits at the start of s; returns the count read (0 if none).
size_t digits(std::string_view s, size_t max, int& out) {
  // Stops at max digits: "2024" with max 2 gives 20 and returns 2.
  size_t i = 0;
  out = 0;
  while (i < s.size() && i < max && std::isdigit(static_cast<unsigned char>(s[i]))) out = out * 10 + (s[i++] - '0');
  return i;
}

}  // namespace

// Each token is tried as a time, then a day, then a month, then a year; every kind is taken once,
// so a later token of a kind already found falls through to the next kind.
std::optional<std::chrono::system_clock::time_point> parseCookieDate(std::string_view text) {
  bool foundTime = false, foundDay = false, foundMonth = false, foundYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && delimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view tok = text.substr(start, i - start);
    if (tok.empty()) continue;
    int a, b, c;
    if (!foundTime) {
      // A time needs 1 or 2 digits for each of three fields, split by ':'; anything after the
      // seconds is ignored.
      size_t n1 = digits(tok, 2, a);
      if (n1 && n1 < tok.size() && tok[n1] == ':') {
        size_t n2 = digits(tok.substr(n1 + 1), 2, b);
        size_t p = n1 + 1 + n2;
        if (n2 && p < tok.size() && tok[p] == ':') {
          size_t n3 = digits(tok.substr(p + 1), 2, c);
          if (n3) {
            foundTime = true;
            hour = a, minute = b, second = c;
            continue;
          }
        }
      }
    }
    if (!foundDay) {
      size_t n = digits(tok, 2, a);
      // A day is 1 or 2 digits not followed by another digit, so "2024" fails here and is read as
      // the year, while "15th" gives day 15.
      if (n && (n == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[n])))) {
        foundDay = true;
        day = a;
        continue;
      }
    }
    if (!foundMonth && tok.size() >= 3) {
      // The month is matched on the first three letters, case-insensitively, so "January" and
      // "JAN" both give 1.
      std::string m = util::toLower(tok.substr(0, 3));
      bool hit = false;
      for (int k = 0; k < 12; ++k)
        if (m == months[k]) month = k + 1, hit = true;
      if (hit) {
        foundMonth = true;
        continue;
      }
    }
    if (!foundYear) {
      size_t n = digits(tok, 4, a);
      // A year has 2 to 4 digits; two-digit years 70 to 99 become 1970 to 1999 and 00 to 69 become
      // 2000 to 2069, so "94" gives 1994 and "21" gives 2021.
      if (n >= 2 && (n == tok.size() || !std::isdigit(static_cast<unsigned char>(tok[n])))) {
        foundYear = true;
        year = a;
        if (n == 2) year += year >= 70 ? 1900 : 2000;
        continue;
      }
    }
  }
  // A date missing any of the four parts is no date.
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return std::nullopt;
  // The month is already 1 to 12; a three-digit year such as 999 is refused here.
  if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC.
  std::time_t t = timegm(&tm);
  // A date past what the clock can hold (about 2262) becomes its latest second
  // (RFC 6265 5.2.1), and one before it (1601 to 1677) its earliest, which is as long past;
  // from_time_t would overflow on either.
  using Clock = std::chrono::system_clock;
  const std::time_t latest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  const std::time_t earliest = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  if (t > latest) t = latest;
  if (t < earliest) t = earliest;
  return Clock::from_time_t(t);
}

bool validCookieValue(std::string_view value) {
  for (unsigned char ch : value)
    if (ch < 0x20 || ch == 0x7F || ch == ';') return false;
  // The jar keeps its cookies as JSON text: a value that is not UTF-8 cannot be stored.
  return plist::validUtf8(value);
}

std::optional<Cookie> parseSetCookie(std::string_view line) {
  auto semi = line.find(';');
  std::string_view pair = trimSpace(line.substr(0, semi));
  auto eq = pair.find('=');
  // A pair without '=' is no cookie, so "foo" alone is rejected.
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie c;
  c.Name = std::string(trimSpace(pair.substr(0, eq)));
  std::string_view value = trimSpace(pair.substr(eq + 1));
  // Only one pair of surrounding double quotes is removed: "\"abc\"" is stored as abc.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  c.Value = std::string(value);
  if (!validToken(c.Name) || !validCookieValue(c.Value)) return std::nullopt;

  std::string_view rest = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
  while (!rest.empty()) {
    auto next = rest.find(';');
    std::string_view attr = trimSpace(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    // Empty attributes, as in ";;", are skipped.
    if (attr.empty()) continue;
    auto aeq = attr.find('=');
    // Attribute names are case-insensitive; the value is everything after the first '='.
    std::string name = util::toLower(trimSpace(attr.substr(0, aeq)));
    std::string_view val = aeq == std::string_view::npos ? std::string_view() : trimSpace(attr.substr(aeq + 1));
    if (name == "expires") {
      // An unreadable date leaves Expires unset and keeps the cookie.
      if (auto t = parseCookieDate(val)) c.Expires = t;
    } else if (name == "max-age") {
      // Max-Age must be an optional '-' and then digits only; "", "-" and "+5" leave it unset.
      bool ok = !val.empty();
      size_t k = val.starts_with('-') ? 1 : 0;
      if (k == val.size()) ok = false;
      for (size_t j = k; j < val.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(val[j]))) ok = false;
      if (ok) {
        // Saturates: the jar clamps the expiry to the latest time it can hold.
        int64_t v = 0;
        for (size_t j = k; j < val.size(); ++j) {
          // Above this bound, v*10+9 could pass INT64_MAX, so v saturates; a negative value then
          // becomes -INT64_MAX.
          if (v > (INT64_MAX - 9) / 10) {
            v = INT64_MAX;
            break;
          }
          v = v * 10 + (val[j] - '0');
        }
        c.MaxAge = k ? -v : v;
      }
    } else if (name == "domain") {
      std::string_view d = val;
      // A leading dot is dropped and the domain is lowercased: ".Example.COM" becomes
      // "example.com".
      if (d.starts_with('.')) d.remove_prefix(1);
      c.Domain = util::toLower(d);
    } else if (name == "path") {
      c.Path = std::string(val);
    } else if (name == "secure") {
      c.Secure = true;
    } else if (name == "httponly") {
      c.HttpOnly = true;
    } else if (name == "samesite") {
      // SameSite is kept exactly as written, without checking its value.
      c.SameSite = std::string(val);
    }
  }
  // Path and Domain also go into the jar's JSON text, so they must be UTF-8 like the value.
  if (!plist::validUtf8(c.Path) || !plist::validUtf8(c.Domain)) return std::nullopt;
  return c;
}

}  // namespace http
