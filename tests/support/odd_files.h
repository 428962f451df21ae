// What can stand at a file's path other than a regular file, for tests of the readers that
// must neither block on it nor take it for a file; and a bound on a call that might block.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/util/operatingsystem.h"

namespace testsupport {

struct OddFile {
  const char* kind;
  std::function<void(const std::string& path)> make;
  // The file type that lstat reports for what make leaves at the path.
  mode_t type;
};

// A directory with a file in it, a FIFO without a writer, a bound Unix socket, a symbolic link
// to a character device.
inline const std::vector<OddFile>& oddFiles() {
  static const std::vector<OddFile> kinds = {
      {"directory",
       [](const std::string& p) {
         std::filesystem::create_directory(p);
         std::ofstream(p + "/inside") << "x";
       },
       S_IFDIR},
      {"fifo",
       [](const std::string& p) {
         if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + p);
       },
       S_IFIFO},
      {"socket",
       [](const std::string& p) {
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         if (p.size() >= sizeof a.sun_path) throw std::runtime_error("socket path too long: " + p);
         std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         if (s >= 0) ::close(s);  // the socket file stays
         if (!bound) throw std::runtime_error("bind " + p);
       },
       S_IFSOCK},
      {"link to /dev/null", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); }, S_IFLNK},
  };
  return kinds;
}

// A regular file of size bytes that begins with "WCRD" and is sparse past it (it costs no
// disk), for the readers that must not read a file past their limit whole.
inline OddFile sparseFile(const char* kind, off_t size) {
  return {kind,
          [size](const std::string& p) {
            { std::ofstream(p) << "WCRD"; }
            if (::truncate(p.c_str(), size) != 0) throw std::runtime_error("truncate " + p);
          },
          S_IFREG};
}

// The file type at path as lstat reports it; 0 when nothing is there.
inline mode_t fileTypeAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// What Lstat gives for path on this machine's layer; an empty FileInfo when nothing is there.
inline util::FileInfo lstatOf(const std::string& path) {
  auto info = util::NewOperatingSystem()->Lstat(path);
  return info ? *info : util::FileInfo{};
}

// Runs fn and waits for it at most `bound`. When it is still running then, it is taken to be
// blocked opening the FIFO at fifoPath (if there is one): a writer opens and closes it, which
// lets the reader go on to the end of the file, and the result is false.
inline bool finishesWithin(std::chrono::milliseconds bound, const std::string& fifoPath,
                           const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(bound) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.get();
  return false;
}

}  // namespace testsupport
