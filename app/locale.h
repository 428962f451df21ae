// The system locale as a list of preferred language tags, and the language choice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/util/error.h"

namespace app {

using Getenv = std::function<std::string(const std::string&)>;

// The user's preferred locales, most preferred first, as language tags ("zh-CN"): the
// entries of LANGUAGE (colon-separated), then the first set one of LC_ALL, LC_MESSAGES and
// LANG. Codeset and modifier are dropped ("zh_CN.UTF-8@x" is "zh-CN"); "C" and "POSIX" name
// no language and are left out.
util::Result<std::vector<std::string>> preferredLocales(const Getenv& getenv);

// True when the base language of the first tag is "zh". Later tags are never looked at.
bool chineseFirst(const util::Result<std::vector<std::string>>& tags);

// The language of the texts (texts.h): chosen once at start-up (before any other thread
// exists), never changed.
extern bool isChinese;

}  // namespace app
