// The jar in a fresh directory of the scratch space for each input, with a fixed clock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "pkg/http/cookiejar.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

inline constexpr const char* kJarUrls[] = {"https://www.store.fuzz.test/WebObjects/a", "http://store.fuzz.test/",
                                           "https://127.0.0.1/x/y"};

// An empty directory for this input; the jar file in it is "cookies".
inline std::string freshJarPath() {
  const std::string dir = scratch() / "jar";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir, ec);
  check(!ec, "cannot make the jar directory");
  return dir + "/cookies";
}

inline http::CookieJarOptions jarOptions() {
  http::CookieJarOptions o;
  o.lockTimeout = std::chrono::milliseconds(100);
  // 2026-12-16T12:00:00Z
  o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797422400)); };
  return o;
}

// Every address of kJarUrls asked for its cookies.
inline void askAll(http::CookieJar& jar) {
  for (const char* url : kJarUrls) (void)jar.Cookies(url);
}

}  // namespace fuzz
