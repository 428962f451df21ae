#include "app/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "pkg/util/durable_file.h"

namespace app {

util::Result<std::string> userConfigDir(const util::OperatingSystem& os) {
  std::string dir = os.Getenv("XDG_CONFIG_HOME");
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string home = os.Getenv("HOME");
  if (home.empty()) return util::fail(util::newError("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return home + "/.config";
}

util::Result<std::string> tokenFilePath(const util::OperatingSystem& os) {
  auto dir = userConfigDir(os);
  if (!dir) return util::fail(dir.error());
  return *dir + "/.kesp";
}

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

util::Result<std::string> readId(const std::string& path) {
  auto text = util::ReadRegularFile(path, kMaxMachineIdBytes);
  if (!text) return util::fail(text.error());
  std::string id = trimmed(*text);
  if (id.empty()) return util::fail(util::errorf("machine identifier in %s is empty", path));
  return id;
}

}  // namespace

util::Result<std::string> readMachineIdFrom(const std::string& primary, const std::string& fallback) {
  auto id = readId(primary);
  if (id) return id;
  auto second = readId(fallback);
  if (second) return second;
  return util::fail(id.error());
}

util::Result<std::string> readMachineId() { return readMachineIdFrom("/etc/machine-id", "/var/lib/dbus/machine-id"); }

util::Result<std::string> readTokenFile(const std::string& path) {
  return util::ReadRegularFile(path, kMaxTokenFileBytes);
}

util::Status moveAsideUnreadable(util::OperatingSystem& os, const std::string& path) {
  std::string aside = path + ".unreadable";
  if (auto st = os.Rename(path, aside); !st) {
    // An older one of another kind, or a directory with something in it, is in the way.
    const int err = util::errnoOf(st.error());
    if (err != EISDIR && err != ENOTDIR && err != ENOTEMPTY && err != EEXIST) return st;
    constexpr int kMostAside = 100;
    for (int n = 2;; ++n) {
      aside = path + ".unreadable-" + std::to_string(n);
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST || n == kMostAside) return util::fail(util::pathError("rename", path + " " + aside, errno));
    }
  }
  // A link keeps its target's mode; only the file itself is narrowed. Another user's file
  // keeps its mode, which only its owner may change: it is out of the way all the same.
  struct stat st {};
  const mode_t mode = ::lstat(aside.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0700 : 0600;
  if (fchmodat(AT_FDCWD, aside.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP &&
      errno != EPERM)
    return util::fail(util::pathError("chmod", aside, errno));
  return {};
}

util::Status writeTokenFile(util::OperatingSystem& os, const std::string& path, std::string_view text) {
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (!dir.empty())
    if (auto st = os.MkdirAll(dir, 0700); !st) return st;
  auto written = util::writeFileDurably(os, path, text, 0600);
  if (written) return {};
  // A failure names the token file, not its temporary; a rename's names both.
  const util::PathError* step = util::pathErrorOf(written.error());
  if (step && step->op != "rename") return util::fail(util::pathError(step->op, path, step->errnum));
  return written;
}

}  // namespace app
