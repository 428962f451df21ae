// The per-user base directories after the XDG rule: the folder that a variable such as
// XDG_CONFIG_HOME or XDG_DATA_HOME names when its value is an absolute path (any other value
// is ignored), else a folder of its own in the home directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/util/operatingsystem.h"

namespace util {

// The value of variable (read through os) when it is an absolute path, else HOME + underHome
// (underHome begins with "/", as "/.config" does); none when HOME is empty too.
std::optional<std::string> baseDirectory(const OperatingSystem& os, const std::string& variable,
                                         std::string_view underHome);

}  // namespace util
