#include "pkg/appstore/download_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace appstore {

namespace {

// The letters createTemporaryBeside puts between the package's name and ".tmp".
constexpr size_t kRandomLength = 6;
constexpr std::string_view kSuffix = ".tmp";

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The directory and the last element of a path.
std::pair<std::string, std::string> split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The names beside base in the directory dir that temporaries of base have.
std::optional<std::vector<std::string>> temporariesIn(int dir, const std::string& base) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (isTemporaryName(e->d_name, base)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// A regular file in dir, opened without following a link (and without blocking on a
// FIFO or a device that was put there under such a name); nothing else is opened.
util::File openRegular(int dir, const std::string& name, bool follow, struct stat* st) {
  if (::fstatat(dir, name.c_str(), st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st->st_mode)) return {};
  util::File f(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)),
               name);
  if (f.fd() < 0 || ::fstat(f.fd(), st) != 0 || !S_ISREG(st->st_mode)) return {};
  return f;
}

bool tryLock(const util::File& f, int how) { return ::flock(f.fd(), how | LOCK_NB) == 0; }

// Whether path names the file open at f (a link is not followed).
bool names(const std::string& path, const util::File& f) {
  struct stat mine {
  }, named{};
  return f.fd() >= 0 && ::fstat(f.fd(), &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(mine, named);
}

}  // namespace

bool isTemporaryName(const std::string& name, const std::string& base) {
  if (name.size() != base.size() + 1 + kRandomLength + kSuffix.size()) return false;
  if (!name.starts_with(base) || name[base.size()] != '.' || !name.ends_with(kSuffix)) return false;
  for (size_t i = base.size() + 1; i < base.size() + 1 + kRandomLength; ++i)
    if (!isLetterOrDigit(name[i])) return false;
  return true;
}

util::Result<HeldTemporary> createHeldTemporaryBeside(util::OperatingSystem& os, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    auto created = createTemporaryBeside(os, target);
    if (!created) return util::fail(created.error());
    // A temporary given up below is removed as `held` goes, unless it is no longer ours.
    HeldTemporary held{util::File(), std::move(*created)};
    const std::string path = held.temporary.path();
    // The lock is held through a descriptor of its own: the file's is closed once the
    // package has arrived, and the lock must last until the temporary is removed.
    held.lock = util::File(::fcntl(held.temporary.file().fd(), F_DUPFD_CLOEXEC, 0), path);
    if (held.lock.fd() < 0) return util::fail(util::pathError("dup", path, errno));
    auto stillNamed = [&] { return names(path, held.lock); };
    if (::flock(held.lock.fd(), LOCK_EX | LOCK_NB) == 0) {
      // Locked; still ours unless a cleaner removed it before the lock was taken.
      if (stillNamed()) return held;
      held.temporary.keep();
    } else if (errno != EWOULDBLOCK) {
      // A file system without flock: go on unlocked (a cleaner cannot lock it either, and
      // so never takes it for stale).
      return held;
    } else if (!stillNamed()) {
      // A cleaner holds it for the moment and has removed it already; else it is given up.
      held.temporary.keep();
    }
    if (attempt == 9) return util::fail(util::errorf("another download keeps removing temporary file %q", path));
  }
}

void removeStaleTemporaries(const std::string& target) {
  const auto [dirPath, base] = split(target);
  const util::File dir(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dirPath);
  if (dir.fd() < 0) return;

  // Every temporary that no process holds, locked by us until it is removed. One that its
  // download holds stays, as does one that a cleaner of another download holds for the
  // moment (that cleaner removes it if it is stale).
  struct Candidate {
    std::string name;
    util::File file;
    struct stat st;
  };
  std::vector<Candidate> stale;
  auto names = temporariesIn(dir.fd(), base);
  if (!names) return;
  for (const auto& name : *names) {
    Candidate c{name, util::File(), {}};
    c.file = openRegular(dir.fd(), name, /*follow=*/false, &c.st);
    if (c.file.fd() < 0 || !tryLock(c.file, LOCK_EX)) continue;
    stale.push_back(std::move(c));
  }
  if (stale.empty()) return;

  // The package itself, which ReplicateSinf holds while its temporary (not locked) exists.
  // It is opened as ReplicateSinf opens it, following a link.
  struct stat st {};
  util::File package = openRegular(dir.fd(), base, /*follow=*/true, &st);
  if (package.fd() >= 0 && !tryLock(package, LOCK_EX)) return;

  for (const auto& c : stale) {
    struct stat now {};
    if (::fstatat(dir.fd(), c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(c.st, now))
      (void)::unlinkat(dir.fd(), c.name.c_str(), 0);
  }
}

util::Status holdPackage(int fd, const std::string& path) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return {};
    // A file system without flock: there is nothing to hold, and no cleaner can lock it.
    if (errno != EWOULDBLOCK) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return util::fail(util::errorf("package %q stays locked by another program", path));
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace appstore
