// The Set-Cookie parser and the jar behind it: every line of the input is one header value
// (and a cookie date on its own). The cookies that parse go into an empty jar from each
// address, which must save them and load its file again.
#include <cstdint>
#include <string_view>
#include <vector>

#include "pkg/http/cookie.h"
#include "tests/fuzz/cookie_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = fuzz::bytes(data, size);
  std::vector<http::Cookie> cookies;
  while (!in.empty()) {
    const auto nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    (void)http::parseCookieDate(line);
    if (auto c = http::parseSetCookie(line)) {
      fuzz::check(!c->Name.empty(), "a cookie without a name");
      cookies.push_back(std::move(*c));
    }
  }
  if (cookies.empty()) return 0;

  const std::string path = fuzz::freshJarPath();
  auto jar = http::openCookieJar(util::NewOperatingSystem(), path, fuzz::jarOptions());
  fuzz::check(jar.has_value(), "an empty jar does not open");
  for (const char* url : fuzz::kJarUrls) (*jar)->SetCookies(url, cookies);
  fuzz::askAll(**jar);
  fuzz::check((*jar)->Save().has_value(), "the jar does not save");
  auto again = http::openCookieJar(util::NewOperatingSystem(), path, fuzz::jarOptions());
  fuzz::check(again.has_value(), "a saved jar does not load");
  fuzz::askAll(**again);
  return 0;
}
