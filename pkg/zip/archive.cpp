#include "pkg/zip/archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zip::detail {

bool pwriteAll(int fd, const char* p, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

util::Result<size_t> readAt(int fd, char* buf, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::fail(util::errorf("failed to read archive: %s", std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

util::Result<std::string> readExact(int fd, size_t size, uint64_t offset) {
  std::string buf(size, '\0');
  auto n = readAt(fd, buf.data(), size, offset);
  if (!n) return util::fail(n.error());
  if (*n != size) return util::fail(ErrFormat);
  return buf;
}

}  // namespace zip::detail
