#include "app/token_file.h"

#include <fcntl.h>

#include <cerrno>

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

util::Result<std::string> readId(util::OperatingSystem& os, const std::string& path) {
  auto text = util::ReadRegularFile(os, path, kMaxMachineIdBytes);
  if (!text) return util::fail(text.error());
  std::string id = trimmed(*text);
  if (id.empty()) return util::fail(util::errorf("machine identifier in %s is empty", path));
  return id;
}

}  // namespace

util::Result<std::string> readMachineIdFrom(util::OperatingSystem& os, const std::string& primary,
                                            const std::string& fallback) {
  auto id = readId(os, primary);
  if (id) return id;
  auto second = readId(os, fallback);
  if (second) return second;
  return util::fail(id.error());
}

util::Result<std::string> readMachineId(util::OperatingSystem& os) {
  return readMachineIdFrom(os, "/etc/machine-id", "/var/lib/dbus/machine-id");
}

util::Result<std::string> readTokenFile(util::OperatingSystem& os, const std::string& path) {
  return util::ReadRegularFile(os, path, kMaxTokenFileBytes);
}

util::Status moveAsideUnreadable(util::OperatingSystem& os, const std::string& path,
                                 const util::Result<util::FileInfo>& found) {
  if (!found) return os.IsNotExist(found.error()) ? util::Status{} : util::fail(found.error());
  // What is moved is the object that was judged, never another that took its name since: no
  // call renames a name only while it names a given file, so the move is made such that a swap
  // cannot move a directory and is undone for anything else.
  // - A non-directory is renamed over a placeholder, an empty file made exclusively at the
  //   aside name. rename(2) does not put a directory in place of a file (ENOTDIR): a directory
  //   that took the name (another start's configuration folder) stays, not even for a moment
  //   moved.
  // - A directory is renamed without replacing.
  // - What was moved is then compared with what was found; another object (a cookie file that
  //   another start wrote, the lock file that it holds) is renamed back at once, without
  //   replacing what may have taken the name in that moment.
  // A move that fails leaves the name as it was; when the one found no longer stands there, it
  // is out of the way all the same.
  auto unlessGone = [&](const util::Status& failed) {
    auto now = os.Lstat(path);
    return now && util::sameFile(*now, *found) ? failed : util::Status{};
  };
  // What an earlier start moved aside keeps its name, whatever it is: this one takes the first
  // free name.
  constexpr int kMostAside = 100;
  std::string aside = path + ".unreadable";
  for (int n = 2;; ++n) {
    util::Status moved;
    if (found->isDir) {
      moved = os.RenameNoReplace(path, aside);
    } else if (auto placeholder = os.OpenFile(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); !placeholder) {
      moved = util::fail(placeholder.error());
    } else {
      (void)(*placeholder)->Close();
      moved = os.Rename(path, aside);
      if (!moved) (void)os.Remove(aside);
    }
    if (moved) break;
    if (util::errnoOf(moved.error()) != EEXIST || n > kMostAside) return unlessGone(moved);
    aside = path + ".unreadable-" + std::to_string(n);
  }
  auto moved = os.Lstat(aside);
  if (!moved) return util::fail(moved.error());
  if (!util::sameFile(*moved, *found)) return os.RenameNoReplace(aside, path);
  // A link keeps its target's mode; only the file itself is narrowed. Another user's file
  // keeps its mode, which only its owner may change: it is out of the way all the same.
  if (auto narrowed = os.Chmod(aside, found->isDir ? 0700 : 0600); !narrowed) {
    const int err = util::errnoOf(narrowed.error());
    if (err != ENOTSUP && err != EOPNOTSUPP && err != EPERM) return narrowed;
  }
  return {};
}

util::Status writeTokenFile(util::OperatingSystem& os, const std::string& path, std::string_view text) {
  if (auto st = os.MkdirAll(util::folderOf(path), 0700); !st) return st;
  auto written = util::writeFileDurably(os, path, text, 0600);
  if (written) return {};
  // A failure names the token file, not its temporary; a rename's names both.
  const util::PathError* step = util::pathErrorOf(written.error());
  if (step && step->op != "rename") return util::fail(util::pathError(step->op, path, step->errnum));
  return written;
}

}  // namespace app
