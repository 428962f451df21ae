/*
 * Records every fsync of the test program by defining fsync itself and forwarding each call to the
 * next definition found through dlsym(RTLD_NEXT). Each call stores three things in a mutex-guarded
 * list: the path that /proc/self/fd shows for the descriptor, whether it is a directory, and
 * whether it is close-on-exec. takeSyncs drains the list, and replacedDurably scans a drained list
 * for a sibling file synced before its folder.
 */
#include "tests/support/sync_log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <utility>

namespace testsupport {

namespace {

std::mutex mutex;
std::vector<SyncedFile> syncs;

void record(int fd) {
  SyncedFile f;
  std::error_code ec;
  // The error_code overload leaves the path empty on failure instead of throwing.
  f.path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  struct stat st {};
  f.directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  const int flags = ::fcntl(fd, F_GETFD);
  f.closeOnExec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
  // Only the append touches shared state, so the lock covers just that.
  std::lock_guard lock(mutex);
  syncs.push_back(std::move(f));
}

std::string canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  // Resolves symlinks so that target can match the path read from /proc; on error the path is used
  // as given.
  return (ec ? p : c).string();
}

}  // namespace

std::vector<SyncedFile> takeSyncs() {
  std::lock_guard lock(mutex);
  return std::exchange(syncs, {});
}

::testing::AssertionResult replacedDurably(const std::vector<SyncedFile>& all, const std::string& target) {
  const std::filesystem::path file = canonical(target);
  const std::string folder = file.parent_path().string();
  bool contents = false;
  std::string seen;
  for (const auto& s : all) {
    seen += "\n  " + s.path + (s.directory ? " (folder)" : "") + (s.closeOnExec ? "" : " (not close-on-exec)");
    // Once a close-on-exec sync of another file in the same folder is seen, contents stays true.
    if (!s.directory && s.path != file.string() && std::filesystem::path(s.path).parent_path() == folder)
      contents = contents || s.closeOnExec;
    // Order matters: the sequence [folder, sibling] fails, while [sibling, folder] succeeds.
    if (s.directory && s.path == folder && contents) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no file beside " << file.string()
                                       << " synced close-on-exec and then its folder; synced:" << seen;
}

}  // namespace testsupport

// The program's fsync: recorded, then passed on.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // The lookup runs once, on the first call.
  static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  testsupport::record(fd);
  return next(fd);
}
