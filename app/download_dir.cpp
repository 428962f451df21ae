#include "app/download_dir.h"

#include "pkg/util/operatingsystem.h"

namespace app {
namespace {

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

std::string userDownloadDirectory(const util::OperatingSystem& os) {
  return userDownloadDirectory(os.Getenv("XDG_DOWNLOAD_DIR"), os.Getenv("HOME"));
}

}  // namespace app
