#include "pkg/zip/minizip_hooks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "pkg/zip/archive.h"

namespace zip::detail {

void FdStream::flush() {
  if (pending.empty()) return;
  if (!discard && !writeFailed && !pwriteAll(fd, pending.data(), pending.size(), pendingAt)) {
    err = errno;
    writeFailed = true;
  }
  pending.clear();
}

void FdStream::put(const char* p, size_t size, uint64_t at) {
  if (discard || writeFailed) return;
  if (!pending.empty() && pendingAt + pending.size() != at) flush();
  if (pending.size() + size <= kGather) {
    if (pending.empty()) pendingAt = at;
    pending.append(p, size);
  } else {
    flush();
    if (!writeFailed && !pwriteAll(fd, p, size, at)) {
      err = errno;
      writeFailed = true;
    }
  }
}

void FdStream::release(bool keep) {
  if (!holding) return;
  holding = growing = false;
  if (keep) put(held.data(), held.size(), heldAt);
  held.clear();
}

bool FdStream::hold(const char* p, size_t size) {
  if (pos < heldAt || pos - heldAt > held.size()) return false;
  size_t at = static_cast<size_t>(pos - heldAt);
  if (at + size > held.size()) {
    if (!growing) return false;
    held.resize(at + size);
  }
  std::memcpy(held.data() + at, p, size);
  return true;
}

namespace {

voidpf ZCALLBACK hookOpen(voidpf, const void* name, int) { return const_cast<void*>(name); }

uLong ZCALLBACK hookRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  s->flush();
  uLong done = 0;
  while (done < size) {
    ssize_t n = ::pread(s->fd, static_cast<char*>(buf) + done, size - done, static_cast<off_t>(s->pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      s->err = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<uLong>(n);
    s->pos += static_cast<uint64_t>(n);
  }
  return done;
}

uLong ZCALLBACK hookWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  const char* p = static_cast<const char*>(buf);
  if (!s->holding || !s->hold(p, size)) {
    s->release(true);
    s->put(p, size, s->pos);
  }
  s->pos += size;
  s->end = std::max(s->end, s->pos);
  return size;
}

ZPOS64_T ZCALLBACK hookTell(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->pos; }

long ZCALLBACK hookSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<FdStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END: {
      s->flush();
      struct stat st {};
      if (::fstat(s->fd, &st) != 0) {
        s->err = errno;
        return -1;
      }
      base = static_cast<uint64_t>(st.st_size);
      break;
    }
    default:
      return -1;
  }
  uint64_t target = base + offset;  // wraps: minizip passes backward moves as large unsigned values
  if (target > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  s->pos = target;
  return 0;
}

// The descriptor belongs to the caller or to the Reader: minizip never closes it.
int ZCALLBACK hookClose(voidpf, voidpf) { return 0; }

int ZCALLBACK hookError(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->err; }

}  // namespace

zlib_filefunc64_def hooks() {
  zlib_filefunc64_def f{};
  f.zopen64_file = hookOpen;
  f.zread_file = hookRead;
  f.zwrite_file = hookWrite;
  f.ztell64_file = hookTell;
  f.zseek64_file = hookSeek;
  f.zclose_file = hookClose;
  f.zerror_file = hookError;
  f.opaque = nullptr;
  return f;
}

// Text for a minizip / zlib result code; an I/O failure shows the system's reason.
std::string codeText(int code, int err) {
  if (code == Z_ERRNO) return err != 0 ? std::strerror(err) : "input/output error";
  switch (code) {
    case ZIP_PARAMERROR:
      return "invalid parameter";
    case ZIP_BADZIPFILE:
      return "bad zip file";
    case ZIP_INTERNALERROR:
      return "internal error";
    case Z_DATA_ERROR:
      return "corrupt compressed data";
    case Z_MEM_ERROR:
      return "out of memory";
    case Z_STREAM_ERROR:
      return "compression stream error";
    case Z_BUF_ERROR:
      return "compressed data ends early";
    default:
      return util::sprintf("error %d", code);
  }
}

util::Error codeError(std::string_view what, int code, const FdStream& s) {
  return util::errorf("%s: %s", what, codeText(code, s.err));
}

}  // namespace zip::detail
