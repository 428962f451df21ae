// The file system and environment as the store client and the application reach them.
//
// Every operation is a direct call of the platform; a failure comes back as a path
// error whose text is "<op> <path>: <system text>" (for example
// "stat /x: No such file or directory") and that keeps the system error number.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"

namespace util {

// What a failed system call leaves behind, kept as the metadata of the error.
struct PathError {
  std::string op;
  std::string path;
  int errnum = 0;
};

// A path error "<op> <path>: <strerror(errnum)>". An empty path gives "<op>: <text>".
Error pathError(std::string op, std::string path, int errnum);
// The path error that err is or first wraps (alive as long as err); null when none.
const PathError* pathErrorOf(const Error& err);
// The system error number of err or of the first path error it wraps; 0 when none.
int errnoOf(const Error& err);

struct FileInfo {
  std::string name;  // last element of the path
  int64_t size = 0;
  uint32_t mode = 0;  // permission bits (and set-id/sticky bits)
  std::chrono::system_clock::time_point modTime;
  std::chrono::system_clock::time_point changeTime;  // of the contents or of the inode
  bool isDir = false;
  bool isRegular = false;
  bool isSocket = false;
  bool isSymlink = false;  // only Lstat sees a link
  // Which file it is: the same pair names the same file while that exists.
  uint64_t device = 0, inode = 0;
};

// Whether a and b describe the same file.
bool sameFile(const FileInfo& a, const FileInfo& b);

// The folder that holds path: "." for a bare name, "/" for a name at the root.
std::string folderOf(std::string_view path);
// The last element of path, trailing slashes aside ("/" for the root).
std::string nameOf(std::string_view path);

// An open file; closes its descriptor when destroyed. One made without a descriptor, or
// moved from, holds none: fd() is -1 and its operations fail with EBADF. Its operations are
// this machine's calls on the descriptor; a test layer may hand out a File of its own kind
// that changes some of them.
class File {
 public:
  File() = default;
  // Takes fd over (-1: none); name is the path its errors give.
  explicit File(int fd, std::string name = {});
  virtual ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Reads up to n bytes; 0 at the end of the file.
  virtual Result<size_t> Read(void* buf, size_t n);
  // Writes every byte (retrying short writes).
  virtual Result<size_t> Write(std::string_view data);
  virtual Result<FileInfo> Stat() const;
  // Sets the permission bits of the open file.
  virtual Status Chmod(mode_t mode);
  // A second descriptor of the same open file, close-on-exec: a lock taken through either
  // (OperatingSystem::TryLock) lasts until both are closed.
  virtual Result<std::shared_ptr<File>> Duplicate() const;
  virtual Status Sync();
  // Closes the descriptor; a second Close fails with EBADF.
  virtual Status Close();

 private:
  int fd_ = -1;
  std::string name_;
};

// A lock on an open file: shared ones exclude an exclusive one.
enum class LockMode { Shared, Exclusive };

class OperatingSystem {
 public:
  virtual ~OperatingSystem() = default;
  // The variable's value; empty text when unset.
  virtual std::string Getenv(const std::string& name) const = 0;
  virtual Result<std::string> Getwd() const = 0;
  // True when err (or a path error it wraps) means that the file or directory does not exist.
  virtual bool IsNotExist(const Error& err) const = 0;
  // Creates every missing directory of path with mode; an existing directory is no error.
  virtual Status MkdirAll(const std::string& path, mode_t mode) = 0;
  // open(2) flags (O_RDONLY, O_WRONLY|O_CREAT|O_TRUNC, ...); the descriptor is close-on-exec.
  virtual Result<std::shared_ptr<File>> OpenFile(const std::string& path, int flags, mode_t mode) = 0;
  // Removes a file or an empty directory.
  virtual Status Remove(const std::string& path) = 0;
  virtual Status Rename(const std::string& oldPath, const std::string& newPath) = 0;
  // Renames oldPath to newPath only while nothing stands at newPath (not even a link to
  // nothing): what is there is never replaced, and the rename fails with EEXIST. Where the
  // file system refuses the kernel's no-replace rename, newPath is first taken by an empty
  // placeholder made exclusively (a directory for a directory, else a file of mode 0600),
  // which fails with EEXIST when anything stands there, and oldPath is then renamed over that
  // placeholder; a rename that fails removes the placeholder again.
  virtual Status RenameNoReplace(const std::string& oldPath, const std::string& newPath) = 0;
  // Follows symbolic links.
  virtual Result<FileInfo> Stat(const std::string& path) const = 0;
  // Sets the permission bits of what stands at path without following a symbolic link there
  // (a link, which has no mode of its own, fails with EOPNOTSUPP).
  virtual Status Chmod(const std::string& path, mode_t mode) = 0;
  // A symbolic link's own information; does not follow it.
  virtual Result<FileInfo> Lstat(const std::string& path) const = 0;
  // The names in the directory at path, without "." and "..", in no particular order.
  virtual Result<std::vector<std::string>> ReadDir(const std::string& path) const = 0;
  // Takes a lock on f without waiting: an flock, which lasts until every descriptor of that
  // open file is closed and which the kernel drops when its holder dies. Fails with
  // "flock <name>: ..." and EWOULDBLOCK while another open file holds a lock that excludes it;
  // with another number where the file system has no such locks.
  virtual Status TryLock(const File& f, LockMode mode) = 0;
};

// The operating-system layer of this machine (a record without state).
std::shared_ptr<OperatingSystem> NewOperatingSystem();

// Whole-file helpers over a layer's calls.
// Reads f from where it is to its end, or to limit bytes; *truncated, when given, tells whether
// there was more.
Result<std::string> readToEnd(File& f, size_t limit = SIZE_MAX, bool* truncated = nullptr);

// What openRegularFile and readRegularFile give for a path that names something other than a
// regular file: "open <path>: not a regular file", wrapping this sentinel.
extern const Error ErrNotRegularFile;  // "not a regular file"
// Opens path only when it names a regular file (a symbolic link to one counts, unless flags
// hold O_NOFOLLOW). Nothing else is waited on or read: a FIFO without a writer, a socket, a
// device or a directory fails at once with ErrNotRegularFile. Other failures are path
// errors. flags and mode are those of OpenFile (O_RDONLY unless given; with O_CREAT a missing
// file is made). Every step is a call of os.
Result<std::shared_ptr<File>> openRegularFile(OperatingSystem& os, const std::string& path, int flags = 0,
                                              mode_t mode = 0);
// What readRegularFile gives for a file that goes on past its limit when no *truncated is asked
// for: "read <path>: larger than <limit> bytes", wrapping this sentinel.
extern const Error ErrFileTooLarge;  // "file too large"
// The regular file at path (openRegularFile), at most limit bytes of it; no more than limit + 1
// bytes are read or held, however large the file says it is. *truncated, when given, tells
// whether the file went on past them; without it such a file fails with ErrFileTooLarge.
Result<std::string> readRegularFile(OperatingSystem& os, const std::string& path, size_t limit = SIZE_MAX,
                                    bool* truncated = nullptr);
// Whether a failure to open a file that exists (errno) stays until a person repairs the file:
// its modes refuse it (EACCES, EPERM), a loop of symbolic links (ELOOP), a kind that cannot be
// opened so (EISDIR, ENXIO, ENODEV, EOVERFLOW). Not: a missing file, a lack of memory or of
// descriptors, an interruption, an input/output error.
bool isLastingOpenFailure(int errnum);
// True when err, from openRegularFile or readRegularFile, says that what stands at the path
// cannot be read as a file by this user however often it is tried: not a regular file
// (ErrNotRegularFile), past its limit (ErrFileTooLarge) or an open that fails for good
// (isLastingOpenFailure).
bool isUnreadableFile(const Error& err);

}  // namespace util
