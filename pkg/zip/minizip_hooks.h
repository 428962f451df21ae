// The writer's way into minizip: a descriptor seen through minizip's I/O hooks, and the texts
// of minizip's and zlib's result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <minizip/ioapi.h>
#include <minizip/zip.h>

#include "pkg/util/error.h"

namespace zip::detail {

// A descriptor seen through minizip's I/O hooks: positioned reads and writes at our own
// offset, so the descriptor's file position and its open mode (beyond access) do not matter.
struct FdStream {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t end = 0;  // highest offset written
  int err = 0;       // errno of the last failed call
  // A failed write is remembered here and every later write is dropped, but minizip is
  // told that it succeeded: its own failure paths leak memory, and the Writer reports the
  // remembered error after each call instead.
  bool writeFailed = false;
  bool discard = false;  // an abandoned writer: writes are dropped
  // minizip writes headers field by field; contiguous small writes are gathered here and
  // written in one call. flush() before anything else touches the file.
  std::string pending;
  uint64_t pendingAt = 0;
  // A raw entry's local header held back (Writer::createRaw): minizip's writes into
  // [heldAt, heldAt + held.size()) land here, and while it writes the header (`growing`)
  // so do the writes that extend it. Any other write gives the header up first (release).
  bool holding = false;
  bool growing = false;
  std::string held;
  uint64_t heldAt = 0;

  static constexpr size_t kGather = 64 * 1024;

  // Writes what put() gathered.
  void flush();
  // Writes size bytes at `at`, gathered with the pending ones where they follow them.
  void put(const char* p, size_t size, uint64_t at);
  // The held header goes to the file after all (or, with keep false, is dropped).
  void release(bool keep);
  // Takes a write into the held header; false when it falls outside it.
  bool hold(const char* p, size_t size);
};

// minizip's I/O functions over an FdStream (the stream is what minizip passes as the file name).
zlib_filefunc64_def hooks();

// Text for a minizip / zlib result code; an I/O failure shows the system's reason.
std::string codeText(int code, int err);

util::Error codeError(std::string_view what, int code, const FdStream& s);

// The outcome of a minizip call on the writer: its result code, or a write that failed.
// Pending bytes are written first, so each call's outcome is known when it returns. `what`
// gives the text's start; it is only made on failure (a call per entry adds up).
template <class What>
util::Status writerStatus(const What& what, int code, FdStream& s) {
  s.flush();
  if (code != ZIP_OK) return util::fail(codeError(what(), code, s));
  if (s.writeFailed) return util::fail(util::errorf("%s: %s", what(), std::strerror(s.err)));
  return {};
}

}  // namespace zip::detail
