// Runs a piece of a test as a user whom file modes bind. Root reads a file of mode 000 all the
// same, so a test of what a person meets with one runs it in a child that has given up root
// (user and group 65534) when the test runs as root, and in a plain child otherwise.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace testsupport {

inline constexpr uid_t kUnprivilegedId = 65534;

// Hands the folder, and everything in it, to the user that unprivileged() runs as (a no-op
// unless this is root), so that it may write there.
inline void giveToUnprivileged(const std::string& dir) {
  if (::geteuid() != 0) return;
  (void)::lchown(dir.c_str(), kUnprivilegedId, kUnprivilegedId);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    (void)::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
}

// A temporary directory, removed with everything in it, that the unprivileged user can reach
// and owns: in the system's temporary directory when every folder above it lets others pass
// (a root's /tmp may not), else in /var/tmp, /dev/shm or the working directory.
class UnprivilegedTempDir : public TempDir {
 public:
  UnprivilegedTempDir() : TempDir(reachableRoot()) {
    ::chmod(path().c_str(), 0755);
    giveToUnprivileged(path());
  }

 private:
  static std::string reachableRoot() {
    std::error_code ec;
    for (const std::string& root : {std::filesystem::temp_directory_path(ec).string(), std::string("/var/tmp"),
                                    std::string("/dev/shm"), std::filesystem::current_path(ec).string()})
      if (reachable(root)) return root;
    throw std::runtime_error("no temporary directory that another user can reach");
  }
  static bool reachable(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    for (std::filesystem::path p = dir;; p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
      if (p == p.root_path()) return true;
    }
  }
};

// A copy of a program that the unprivileged user can run, in an UnprivilegedTempDir of its own
// (removed with it): the program itself may sit in a folder that others cannot pass, such as a
// checkout in root's home.
class UnprivilegedProgram {
 public:
  explicit UnprivilegedProgram(const std::string& program)
      : path_((std::filesystem::path(dir_.path()) / std::filesystem::path(program).filename()).string()) {
    std::filesystem::copy_file(program, path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  const std::string& path() const { return path_; }

 private:
  UnprivilegedTempDir dir_;
  std::string path_;
};

// Runs fn in a child process (as user 65534 when this is root) and returns its result, the
// child's exit status: 0..125 from fn, 126 when the child could not give up root, -1 when it
// did not end normally. fn must not return to the test framework: its value is the outcome.
inline int unprivileged(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0))
      ::_exit(126);
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testsupport
