/*
 * Turns the locale environment variables into language tags and decides whether Chinese comes
 * first; main stores that answer in isChinese.
 */
#include "app/locale.h"

#include <cctype>

namespace app {

bool isChinese = false;

namespace {

// "zh_CN.UTF-8@euro" -> "zh-CN"; "" for "C", "POSIX" and empty entries.
std::string tagOf(std::string locale) {
  if (size_t at = locale.find_first_of(".@"); at != std::string::npos) locale.resize(at);
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  for (char& c : locale)
    if (c == '_') c = '-';
  return locale;
}

}  // namespace

util::Result<std::vector<std::string>> preferredLocales(const Getenv& getenv) {
  std::vector<std::string> tags;
  std::string language = getenv("LANGUAGE");
  size_t start = 0;
  // The empty check keeps an unset LANGUAGE from giving one empty entry. With "zh_CN:en" the
  // entries are "zh-CN" and then "en", and start ends at 9, past the size of 8, which stops the
  // loop.
  while (start <= language.size() && !language.empty()) {
    size_t end = language.find(':', start);
    if (end == std::string::npos) end = language.size();
    if (std::string t = tagOf(language.substr(start, end - start)); !t.empty()) tags.push_back(t);
    start = end + 1;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = getenv(name);
    if (v.empty()) continue;
    if (std::string t = tagOf(v); !t.empty()) tags.push_back(t);
    // Only the first set variable is used, even when its tag is empty, so LC_ALL=C hides LANG.
    break;
  }
  return tags;
}

bool chineseFirst(const util::Result<std::vector<std::string>>& tags) {
  if (!tags || tags->empty()) return false;
  const std::string& first = tags->front();
  std::string base = first.substr(0, first.find('-'));
  for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
  return base == "zh";
}

}  // namespace app
