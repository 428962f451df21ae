// The cookie file loader: the input is the jar's file. A file that loads must answer, save
// (the save reads and merges the file again) and load once more.
#include <cstdint>

#include "pkg/util/operatingsystem.h"
#include "tests/fuzz/cookie_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::freshJarPath();
  fuzz::check(util::WriteFile(path, fuzz::bytes(data, size), 0600).has_value(), "cannot write the jar file");
  auto jar = http::openCookieJar(path, fuzz::jarOptions());
  if (!jar) return 0;
  fuzz::askAll(**jar);
  auto saved = (*jar)->Save();
  fuzz::check(saved.has_value(), "a jar that loaded does not save");
  auto again = http::openCookieJar(path, fuzz::jarOptions());
  fuzz::check(again.has_value(), "a saved jar does not load");
  fuzz::askAll(**again);
  return 0;
}
