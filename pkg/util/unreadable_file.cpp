#include "pkg/util/unreadable_file.h"

#include <fcntl.h>

#include <cerrno>

namespace util {

Status moveAsideUnreadable(OperatingSystem& os, const std::string& path, const Result<FileInfo>& found) {
  if (!found) return os.IsNotExist(found.error()) ? Status{} : fail(found.error());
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
  auto unlessGone = [&](const Status& failed) {
    auto now = os.Lstat(path);
    return now && sameFile(*now, *found) ? failed : Status{};
  };
  // What an earlier start moved aside keeps its name, whatever it is: this one takes the first
  // free name.
  constexpr int kMostAside = 100;
  std::string aside = path + ".unreadable";
  for (int n = 2;; ++n) {
    Status moved;
    if (found->isDir) {
      moved = os.RenameNoReplace(path, aside);
    } else if (auto placeholder = os.OpenFile(aside, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); !placeholder) {
      moved = fail(placeholder.error());
    } else {
      (void)(*placeholder)->Close();
      moved = os.Rename(path, aside);
      if (!moved) (void)os.Remove(aside);
    }
    if (moved) break;
    if (errnoOf(moved.error()) != EEXIST || n > kMostAside) return unlessGone(moved);
    aside = path + ".unreadable-" + std::to_string(n);
  }
  auto moved = os.Lstat(aside);
  if (!moved) return fail(moved.error());
  if (!sameFile(*moved, *found)) return os.RenameNoReplace(aside, path);
  // A link keeps its target's mode; only the file itself is narrowed. Another user's file
  // keeps its mode, which only its owner may change: it is out of the way all the same.
  if (auto narrowed = os.Chmod(aside, found->isDir ? 0700 : 0600); !narrowed) {
    const int err = errnoOf(narrowed.error());
    if (err != ENOTSUP && err != EOPNOTSUPP && err != EPERM) return narrowed;
  }
  return {};
}

}  // namespace util
