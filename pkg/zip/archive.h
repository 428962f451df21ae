// What the ZIP reader and writer share: the record layout, little-endian fields, positioned
// reads and writes, and the open archive that a Reader and its entry readers hold (and that a
// Writer copies from or appends to).
#pragma once

#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/zip/zip.h"

namespace zip {

namespace detail {

inline constexpr size_t kChunk = 64 * 1024;
inline constexpr uint64_t kZip64Limit = 0xffffffffu;

// The records' signatures and fixed lengths.
inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kLocator64Sig = 0x07064b50;
inline constexpr size_t kEndLen = 22;
inline constexpr size_t kLocator64Len = 20;
inline constexpr size_t kEnd64Len = 56;
inline constexpr size_t kCentralLen = 46;
inline constexpr size_t kLocalLen = 30;

inline uint16_t le16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
inline uint32_t le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16) |
         (static_cast<uint32_t>(u[3]) << 24);
}
inline uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

inline void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads exactly size bytes at offset; fewer only at the end of the file.
util::Result<size_t> readAt(int fd, char* buf, size_t size, uint64_t offset);
// Exactly size bytes at offset; ErrFormat when the file ends first.
util::Result<std::string> readExact(int fd, size_t size, uint64_t offset);
// Writes every byte at offset; false (errno set) on failure.
bool pwriteAll(int fd, const char* p, size_t n, uint64_t offset);

}  // namespace detail

struct EntryReader::Archive {
  int fd = -1;
  std::shared_ptr<util::File> file;  // the open file of fd when the reader owns it
  bool closed = false;
  bool dropCopied = false;  // see Reader::dropPagesOnceCopied
  uint64_t fileSize = 0;
  std::vector<Entry> entries;
  std::vector<uint64_t> offsets;  // of each entry's local header
  // Where each entry's stored bytes must end: the next entry's local header in the file, or
  // the central directory for the last one.
  std::vector<uint64_t> limits;
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;

  ~Archive() { (void)release(); }

  util::Status release() {
    closed = true;
    if (file) {
      auto owned = std::exchange(file, nullptr);
      fd = -1;
      if (auto st = owned->Close(); !st)
        return util::fail(util::errorf("failed to close archive: %s", std::strerror(util::errnoOf(st.error()))));
    }
    return {};
  }
};

struct EntryReader::Cursor {
  uint64_t dataOffset = 0;
  std::string localHeader;  // the entry's whole local header, as stored (ends at dataOffset)
  uint64_t readStored = 0;  // stored bytes consumed
  uint64_t handedOut = 0;   // bytes returned to the caller
  uint32_t crc = 0;
  bool inflating = false;
  bool streamEnd = false;
  bool finished = false;
  z_stream z{};
  std::vector<char> in;

  ~Cursor() {
    if (inflating) inflateEnd(&z);
  }
};

}  // namespace zip
