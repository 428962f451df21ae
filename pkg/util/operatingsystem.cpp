/*
 * Carries out the OperatingSystem and File calls with the platform's system calls. Each failure
 * becomes an opaque path error whose PathError metadata pathErrorOf and errnoOf find again behind
 * any errorf prefixes. The whole-file helpers sit on top. openRegularFile checks the path before
 * opening and the descriptor after, and readToEnd reads with one buffer bounded by a limit.
 * readRegularFile joins the two and chooses between truncating and failing.
 */
#include "pkg/util/operatingsystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace util {

Error pathError(std::string op, std::string path, int errnum) {
  std::string text = path.empty() ? op + ": " + std::strerror(errnum) : op + " " + path + ": " + std::strerror(errnum);
  // The opaque wrap keeps the inner plain error out of is(); path errors are recognised by their
  // metadata instead. Example: ("stat", "/x", ENOENT) gives "stat /x: No such file or directory".
  return Error::makeOpaque(newError(std::move(text)), PathError{std::move(op), std::move(path), errnum});
}

const PathError* pathErrorOf(const Error& err) {
  // Walks the cause chain; the pointer aims into the node's any, so it lives as long as err's node
  // does.
  for (Error cur = err; cur; cur = cur.cause()) {
    if (const std::any* m = cur.metadata())
      if (const auto* p = std::any_cast<PathError>(m)) return p;
  }
  return nullptr;
}

int errnoOf(const Error& err) {
  const PathError* p = pathErrorOf(err);
  return p ? p->errnum : 0;
}

bool sameFile(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

std::string folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Examples: "a/b" gives "a", "b" gives ".", "/b" gives "/"; a trailing slash is not stripped, so
  // "a/b/" gives "a/b".
  return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string nameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // Examples: "a/b/" gives "b", "/" stays "/", a bare name is returned whole.
  return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

namespace {

std::chrono::system_clock::time_point timeFrom(const struct timespec& t) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

FileInfo infoFrom(const struct stat& st, const std::string& path) {
  FileInfo fi;
  // name comes from the path given, so File::Stat reports the name the File was opened under.
  fi.name = nameOf(path);
  fi.size = st.st_size;
  // Only permission, set-id and sticky bits stay in mode; the file type goes into the flags below.
  fi.mode = st.st_mode & 07777;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSocket = S_ISSOCK(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  fi.modTime = timeFrom(st.st_mtim);
  fi.changeTime = timeFrom(st.st_ctim);
  fi.device = st.st_dev;
  fi.inode = st.st_ino;
  return fi;
}

// The no-replace rename without the file system's own (OperatingSystem::RenameNoReplace).
Status renameByPlaceholder(const std::string& oldPath, const std::string& newPath) {
  auto failed = [&](int err) { return fail(pathError("rename", oldPath + " " + newPath, err)); };
  struct stat st;
  // lstat: a symbolic link at oldPath is moved as a link, so it gets a file placeholder.
  if (::lstat(oldPath.c_str(), &st) != 0) return failed(errno);
  const bool dir = S_ISDIR(st.st_mode);
  if (dir) {
    if (::mkdir(newPath.c_str(), 0700) != 0) return failed(errno);
  } else {
    // O_EXCL with O_NOFOLLOW fails with EEXIST on anything at newPath, a dangling link included.
    int fd = ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(errno);
    ::close(fd);
  }
  // rename may replace the empty placeholder: a directory over an empty directory, a file over a
  // file.
  if (::rename(oldPath.c_str(), newPath.c_str()) == 0) return {};
  // errno is saved first, since the cleanup calls below overwrite it.
  const int err = errno;
  if (dir)
    ::rmdir(newPath.c_str());
  else
    ::unlink(newPath.c_str());
  return failed(err);
}

class operatingSystem final : public OperatingSystem {
 public:
  std::string Getenv(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  }

  Result<std::string> Getwd() const override {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return fail(pathError("getwd", "", errno));
      // Doubles the buffer until the path fits: 4096, 8192, 16384 and so on.
      buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
  }

  bool IsNotExist(const Error& err) const override { return errnoOf(err) == ENOENT; }

  Status MkdirAll(const std::string& path, mode_t mode) override {
    struct stat st;
    // stat follows links, so a link to a directory counts as an existing directory.
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return fail(pathError("mkdir", path, ENOTDIR));
    }
    // Parent first, then this element.
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // Trailing slashes are trimmed first, so "a/b/" has parent "a"; for "/a" the slash is at 0 and
    // no parent is made.
    size_t slash = path.rfind('/', end - 1);
    if (slash != std::string::npos && slash > 0) {
      auto parent = MkdirAll(path.substr(0, slash), mode);
      if (!parent) return parent;
    }
    if (::mkdir(path.c_str(), mode) != 0) {
      int e = errno;
      // Whatever mkdir failed with, a directory standing there now counts as success, as when
      // another process made it meanwhile.
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return fail(pathError("mkdir", path, e));
    }
    return {};
  }

  Result<std::shared_ptr<File>> OpenFile(const std::string& path, int flags, mode_t mode) override {
    int fd;
    // open is retried when a signal interrupts it, as can happen while it waits on a FIFO.
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(pathError("open", path, errno));
    return std::make_shared<File>(fd, path);
  }

  Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return {};
    int unlinkErr = errno;
    // unlink fails on a directory, so rmdir is tried next.
    if (::rmdir(path.c_str()) == 0) return {};
    int rmdirErr = errno;
    // Report the error of the call that fits what the path is.
    return fail(pathError("remove", path, rmdirErr != ENOTDIR ? rmdirErr : unlinkErr));
  }

  Status Rename(const std::string& oldPath, const std::string& newPath) override {
    if (::rename(oldPath.c_str(), newPath.c_str()) == 0) return {};
    return fail(pathError("rename", oldPath + " " + newPath, errno));
  }

  Status RenameNoReplace(const std::string& oldPath, const std::string& newPath) override {
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL: a file system that does not take the flag; ENOSYS: a kernel without the call.
    if (errno == EINVAL || errno == ENOSYS) return renameByPlaceholder(oldPath, newPath);
    return fail(pathError("rename", oldPath + " " + newPath, errno));
  }

  Result<FileInfo> Stat(const std::string& path) const override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
    return infoFrom(st, path);
  }

  Status Chmod(const std::string& path, mode_t mode) override {
    // AT_SYMLINK_NOFOLLOW keeps a link at path from passing the change on to its target.
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(pathError("chmod", path, errno));
    return {};
  }

  Result<FileInfo> Lstat(const std::string& path) const override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
    return infoFrom(st, path);
  }

  Result<std::vector<std::string>> ReadDir(const std::string& path) const override {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return fail(pathError("open", path, errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    const int err = errno;
    ::closedir(d);
    if (err != 0) return fail(pathError("readdir", path, err));
    return names;
  }

  Status TryLock(const File& f, LockMode mode) override {
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    const int how = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do rc = ::flock(f.fd(), how);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(pathError("flock", f.name(), errno));
    return {};
  }
};

}  // namespace

File::File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed, and the moved-from File keeps -1 so its destructor
    // closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

Result<size_t> File::Read(void* buf, size_t n) {
  ssize_t got;
  do got = ::read(fd_, buf, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) return fail(pathError("read", name_, errno));
  return static_cast<size_t>(got);
}

Result<size_t> File::Write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    // Short writes advance done and write the rest; a failure after some bytes reports the error,
    // not the count.
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", name_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<FileInfo> File::Stat() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail(pathError("stat", name_, errno));
  return infoFrom(st, name_);
}

Status File::Chmod(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) return fail(pathError("chmod", name_, errno));
  return {};
}

Result<std::shared_ptr<File>> File::Duplicate() const {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor and sets close-on-exec in the same step.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(pathError("dup", name_, errno));
  return std::make_shared<File>(fd, name_);
}

Status File::Sync() {
  if (::fsync(fd_) != 0) return fail(pathError("sync", name_, errno));
  return {};
}

Status File::Close() {
  if (fd_ < 0) return fail(pathError("close", name_, EBADF));
  int fd = fd_;
  // fd_ becomes -1 before closing, so a second Close fails with EBADF and the destructor does not
  // close it again.
  fd_ = -1;
  // EINTR counts as closed: on Linux the descriptor is released even then, and closing it again
  // could hit one reused meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return fail(pathError("close", name_, errno));
  return {};
}

std::shared_ptr<OperatingSystem> NewOperatingSystem() { return std::make_shared<operatingSystem>(); }

// The buffer is sized by the file (one allocation, no copies); a file that grows
// meanwhile, or reports no size (/proc, a pipe), is read on all the same.
Result<std::string> readToEnd(File& f, size_t limit, bool* truncated) {
  auto info = f.Stat();
  if (!info) return fail(info.error());
  // One byte past the limit shows that there is more; one past the size lets the read that
  // finds the end do so without growing the buffer.
  const size_t most = limit == SIZE_MAX ? limit : limit + 1;
  // Example: a 100-byte file with no limit starts at 101 bytes, so the 100 bytes and the read that
  // returns 0 both fit; a size of 0 (a pipe, /proc) starts at 65536.
  const size_t expected = info->size > 0 ? size_t(info->size) + 1 : 65536;
  std::string out(std::min(expected, most), '\0');
  size_t have = 0;
  while (have < most) {
    // A full buffer doubles, never past most.
    if (have == out.size()) out.resize(std::min(out.size() * 2, most));
    auto n = f.Read(out.data() + have, out.size() - have);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    have += *n;
  }
  // Example: limit 10 and a 100-byte file give an 11-byte buffer; the loop stops at have 11, more
  // is true and the text is cut to 10.
  const bool more = have > limit;
  if (truncated) *truncated = more;
  out.resize(more ? limit : have);
  return out;
}

const Error ErrNotRegularFile = newError("not a regular file");

Result<std::shared_ptr<File>> openRegularFile(OperatingSystem& os, const std::string& path, int flags, mode_t mode) {
  // Each call makes a new node with the sentinel as its cause, so is(err, ErrNotRegularFile) finds
  // it.
  auto notRegular = [&] { return fail(Error::make("open " + path + ": not a regular file", ErrNotRegularFile)); };
  // What the path names is looked at first, so that a device is not even opened; the open
  // descriptor is looked at again, since the path may have changed in between. O_NONBLOCK
  // makes the open of a FIFO return at once rather than wait for a writer, O_NOCTTY keeps a
  // terminal from becoming ours; for a regular file neither changes anything.
  auto found = (flags & O_NOFOLLOW) != 0 ? os.Lstat(path) : os.Stat(path);
  // A failed look (a missing path, for one) is not final: the open reports its own error or, with
  // O_CREAT, makes the file.
  if (found && !found->isRegular) return notRegular();
  auto f = os.OpenFile(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (!f) return fail(f.error());
  auto opened = (*f)->Stat();
  if (!opened) return fail(opened.error());
  if (!opened->isRegular) return notRegular();
  return f;
}

const Error ErrFileTooLarge = newError("file too large");

Result<std::string> readRegularFile(OperatingSystem& os, const std::string& path, size_t limit, bool* truncated) {
  auto f = openRegularFile(os, path);
  if (!f) return fail(f.error());
  bool more = false;
  auto text = readToEnd(**f, limit, &more);
  if (truncated) *truncated = more;
  // Only a caller that gave no truncated gets the failure; one that did gets the first limit
  // bytes. The message reads, say, "read /x: larger than 10 bytes".
  if (text && more && !truncated)
    return fail(Error::make(sprintf("read %s: larger than %d bytes", path, limit), ErrFileTooLarge));
  return text;
}

bool isLastingOpenFailure(int errnum) {
  switch (errnum) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EOVERFLOW:
      return true;
    default:
      return false;
  }
}

bool isUnreadableFile(const Error& err) {
  if (is(err, ErrNotRegularFile) || is(err, ErrFileTooLarge)) return true;
  // errnoOf looks through wrappers; an error with no path error gives 0 and so false.
  return isLastingOpenFailure(errnoOf(err));
}

}  // namespace util
