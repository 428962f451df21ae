/*
 * Tries the lock without waiting, then compares the open file with what the path names now, so a
 * file replaced before the lock came shows as Gone.
 */
#include "pkg/util/locked_file.h"

#include <cerrno>

namespace util {

Result<NamedLock> lockNamed(OperatingSystem& os, const File& f, const std::string& path, LockMode mode) {
  auto locked = os.TryLock(f, mode);
  if (!locked && errnoOf(locked.error()) != EWOULDBLOCK) return fail(locked.error());
  auto mine = f.Stat();
  auto named = os.Lstat(path);
  if (!mine || !named || !sameFile(*mine, *named)) return NamedLock::Gone;
  return locked ? NamedLock::Held : NamedLock::Busy;
}

}  // namespace util
