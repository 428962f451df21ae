/*
 * Picks a per-user base directory: the variable's value only when it begins with "/", else HOME
 * followed by underHome, or none when HOME is empty.
 */
#include "pkg/util/base_directory.h"

namespace util {

std::optional<std::string> baseDirectory(const OperatingSystem& os, const std::string& variable,
                                         std::string_view underHome) {
  std::string dir = os.Getenv(variable);
  if (!dir.empty() && dir[0] == '/') return dir;
  const std::string home = os.Getenv("HOME");
  if (home.empty()) return std::nullopt;
  return home + std::string(underHome);
}

}  // namespace util
