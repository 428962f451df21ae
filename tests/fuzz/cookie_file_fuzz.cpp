// The cookie file loader: the input is the jar's file. A file that loads must answer, save
// (the save reads and merges the file again) within the jar's limits, and load once more; what
// it saves is within the size the jar reads, and holds only cookies a Cookie header carries.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "pkg/http/cookie.h"
#include "pkg/http/header.h"
#include "pkg/util/operatingsystem.h"
#include "tests/fuzz/cookie_fuzz.h"
#include "tests/support/whole_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::freshJarPath();
  fuzz::check(testsupport::writeWholeFile(path, fuzz::bytes(data, size), 0600).has_value(),
              "cannot write the jar file");
  auto jar = http::openCookieJar(util::NewOperatingSystem(), path, fuzz::jarOptions());
  if (!jar) return 0;
  fuzz::askAll(**jar);
  auto saved = (*jar)->Save();
  fuzz::check(saved.has_value(), "a jar that loaded does not save");
  // A jar that loaded and had nothing to change may leave the file as it was; one change makes
  // it write.
  (*jar)->SetCookies(fuzz::kJarUrls[0], {*http::parseSetCookie("fuzz=1; Max-Age=3600")});
  fuzz::check((*jar)->Save().has_value(), "a jar that loaded does not save a change");
  auto text = testsupport::readWholeFile(path);
  fuzz::check(text.has_value(), "the saved file cannot be read");
  fuzz::check(text->size() <= http::kMaxCookieFileBytes, "the saved file is longer than the jar reads");
  const auto doc = nlohmann::json::parse(*text);
  std::map<std::string, size_t> perDomain;
  for (const auto& c : doc.at("cookies")) {
    const auto& domain = c.at("domain").get_ref<const std::string&>();
    fuzz::check(++perDomain[domain] <= http::kMaxCookiesPerDomain, "a domain keeps too many cookies");
    fuzz::check(http::validToken(c.at("name").get_ref<const std::string&>()) &&
                    http::validCookieValue(c.at("value").get_ref<const std::string&>()),
                "a cookie that a Cookie header cannot carry was kept");
    fuzz::check(c.at("name").get_ref<const std::string&>().size() + c.at("value").get_ref<const std::string&>().size() +
                        domain.size() + c.at("path").get_ref<const std::string&>().size() <=
                    http::kMaxCookieBytes,
                "a cookie over the size limit was kept");
  }
  fuzz::check(doc.at("cookies").size() <= http::kMaxCookies, "the jar keeps too many cookies");
  auto again = http::openCookieJar(util::NewOperatingSystem(), path, fuzz::jarOptions());
  fuzz::check(again.has_value(), "a saved jar does not load");
  fuzz::askAll(**again);
  return 0;
}
