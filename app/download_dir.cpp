#include "app/download_dir.h"

#include <cstdlib>

namespace app {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Replaces prefix at the start of path when it is the whole path or followed by "/".
bool replacePrefix(std::string& path, const std::string& prefix, const std::string& with) {
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return false;
  path = with + path.substr(prefix.size());
  return true;
}

}  // namespace

std::string userDownloadDirectory(const std::string& xdgDownloadDir, const std::string& home) {
  std::string dir = xdgDownloadDir;
  if (!replacePrefix(dir, "~", home)) replacePrefix(dir, "$HOME", home);
  if (!dir.empty() && dir[0] == '/') return dir;
  return home.empty() ? std::string("Downloads") : home + "/Downloads";
}

std::string& downloadDirectory() {
  static std::string dir = userDownloadDirectory(env("XDG_DOWNLOAD_DIR"), env("HOME"));
  return dir;
}

}  // namespace app
