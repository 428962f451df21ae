#include "pkg/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

#include <minizip/ioapi.h>
#include <minizip/zip.h>

namespace util::zip {

const Error ErrFormat = newError("not a valid zip archive");

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kCopyBuffer = 1 << 20;  // a run's copy where the kernel cannot copy file to file
// The most a run's copy takes in one call: 1 GiB, or 16 MiB where the copied pages are
// dropped after each call, so that the next call can take them up again.
constexpr uint64_t kCopyCall = uint64_t{1} << 30, kCopyCallDropping = uint64_t{16} << 20;
constexpr uint64_t kZip64Limit = 0xffffffffu;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr uLong kNewEntryVersionMadeBy = 20;

// Writes every byte at offset; false (errno set) on failure.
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

// A descriptor seen through minizip's I/O hooks: positioned reads and writes at our own
// offset, so the descriptor's file position and its open mode (beyond access) do not matter.
struct FdStream {
  int fd = -1;
  uint64_t pos = 0;
  uint64_t end = 0;   // highest offset written
  int err = 0;        // errno of the last failed call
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

  void flush() {
    if (pending.empty()) return;
    if (!discard && !writeFailed && !pwriteAll(fd, pending.data(), pending.size(), pendingAt)) {
      err = errno;
      writeFailed = true;
    }
    pending.clear();
  }

  // Writes size bytes at `at`, gathered with the pending ones where they follow them.
  void put(const char* p, size_t size, uint64_t at) {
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

  // The held header goes to the file after all (or, with keep false, is dropped).
  void release(bool keep) {
    if (!holding) return;
    holding = growing = false;
    if (keep) put(held.data(), held.size(), heldAt);
    held.clear();
  }

  // Takes a write into the held header; false when it falls outside it.
  bool hold(const char* p, size_t size) {
    if (pos < heldAt || pos - heldAt > held.size()) return false;
    size_t at = static_cast<size_t>(pos - heldAt);
    if (at + size > held.size()) {
      if (!growing) return false;
      held.resize(at + size);
    }
    std::memcpy(held.data() + at, p, size);
    return true;
  }
};

voidpf ZCALLBACK hookOpen(voidpf, const void* name, int) {
  return const_cast<void*>(name);
}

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

ZPOS64_T ZCALLBACK hookTell(voidpf, voidpf stream) {
  return static_cast<FdStream*>(stream)->pos;
}

long ZCALLBACK hookSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<FdStream*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s->pos; break;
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
    default: return -1;
  }
  uint64_t target = base + offset;  // wraps: minizip passes backward moves as large unsigned values
  if (target > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  s->pos = target;
  return 0;
}

// The descriptor belongs to the caller or to the Reader: minizip never closes it.
int ZCALLBACK hookClose(voidpf, voidpf) { return 0; }

int ZCALLBACK hookError(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->err; }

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
    case ZIP_PARAMERROR: return "invalid parameter";
    case ZIP_BADZIPFILE: return "bad zip file";
    case ZIP_INTERNALERROR: return "internal error";
    case Z_DATA_ERROR: return "corrupt compressed data";
    case Z_MEM_ERROR: return "out of memory";
    case Z_STREAM_ERROR: return "compression stream error";
    case Z_BUF_ERROR: return "compressed data ends early";
    default: return sprintf("error %d", code);
  }
}

Error codeError(std::string_view what, int code, const FdStream& s) {
  return errorf("%s: %s", what, codeText(code, s.err));
}

// The outcome of a minizip call on the writer: its result code, or a write that failed.
// Pending bytes are written first, so each call's outcome is known when it returns. `what`
// gives the text's start; it is only made on failure (a call per entry adds up).
template <class What>
Status writerStatus(const What& what, int code, FdStream& s) {
  s.flush();
  if (code != ZIP_OK) return fail(codeError(what(), code, s));
  if (s.writeFailed) return fail(errorf("%s: %s", what(), std::strerror(s.err)));
  return {};
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The records that end an archive whose central directory of `count` records takes `size`
// bytes from `offset`: the end-of-central-directory record, after a Zip64 end record and
// its locator when a count or a size does not fit the end record's fields (a count of
// 65,535 or more, 4 GiB or more) and the end record's fields then saturated. No comment.
// The fields are those minizip writes when it needs Zip64 for the offset.
std::string endRecords(uint64_t count, uint64_t size, uint64_t offset) {
  std::string out;
  auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const bool zip64 = count >= 0xffff || size >= kZip64Limit || offset >= kZip64Limit;
  if (zip64) {
    const uint64_t at = offset + size;
    put(0x06064b50, 4);  // Zip64 end of central directory
    put(44, 8);          // the size of what follows
    put(45, 2);          // version made by
    put(45, 2);          // version needed
    put(0, 4);           // this disk
    put(0, 4);           // the disk where the directory starts
    put(count, 8);       // entries on this disk
    put(count, 8);       // entries
    put(size, 8);
    put(offset, 8);
    put(0x07064b50, 4);  // its locator
    put(0, 4);           // the disk of the Zip64 end record
    put(at, 8);
    put(1, 4);           // disks
  }
  put(0x06054b50, 4);
  put(0, 2);
  put(0, 2);
  put(std::min<uint64_t>(count, 0xffff), 2);
  put(std::min<uint64_t>(count, 0xffff), 2);
  put(std::min<uint64_t>(size, kZip64Limit), 4);
  put(std::min<uint64_t>(offset, kZip64Limit), 4);
  put(0, 2);  // comment length
  return out;
}

tm_zip zeroDate() {
  tm_zip t{};
  // minizip turns tm_zip into a DOS date with (tm_mon + 1); this wraps it to 0.
  t.tm_mon = static_cast<uInt>(-1);
  return t;
}

}  // namespace

std::string stripZip64Extra(std::string_view extra) {
  std::string out;
  out.reserve(extra.size());
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(extra[i + k]); };
    uint16_t id = static_cast<uint16_t>(b(0) | (b(1) << 8));
    size_t len = static_cast<size_t>(b(2) | (b(3) << 8));
    if (i + 4 + len > extra.size()) break;  // malformed tail: kept below as it is
    if (id != 0x0001) out.append(extra.substr(i, 4 + len));
    i += 4 + len;
  }
  out.append(extra.substr(i));
  return out;
}

// ---- Reader ----

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr size_t kEndLen = 22;
constexpr size_t kLocator64Len = 20;
constexpr size_t kEnd64Len = 56;
constexpr size_t kCentralLen = 46;
constexpr size_t kLocalLen = 30;

uint16_t le16(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
uint32_t le32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16) |
         (static_cast<uint32_t>(u[3]) << 24);
}
uint64_t le64(const char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Reads exactly size bytes at offset; fewer only at the end of the file.
Result<size_t> readAt(int fd, char* buf, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, buf + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorf("failed to read archive: %s", std::strerror(errno)));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Result<std::string> readExact(int fd, size_t size, uint64_t offset) {
  std::string buf(size, '\0');
  auto n = readAt(fd, buf.data(), size, offset);
  if (!n) return fail(n.error());
  if (*n != size) return fail(ErrFormat);
  return buf;
}

struct Directory {
  uint64_t entries = 0;  // what the end record says: a lower bound (16-bit counts wrap)
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Finds the end-of-central-directory record (and its Zip64 form when present).
Result<Directory> findDirectory(int fd, uint64_t fileSize) {
  if (fileSize < kEndLen) return fail(ErrFormat);
  size_t span = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndLen + 0xffff));
  uint64_t base = fileSize - span;
  auto tail = readExact(fd, span, base);
  if (!tail) return fail(tail.error());
  const std::string& t = *tail;
  size_t at = std::string::npos;
  for (size_t i = span - kEndLen + 1; i-- > 0;) {
    if (le32(t.data() + i) == kEndSig && i + kEndLen + le16(t.data() + i + 20) <= span) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return fail(ErrFormat);
  const char* e = t.data() + at;
  Directory d{le16(e + 10), le32(e + 12), le32(e + 16)};
  uint64_t endOffset = base + at;

  if (endOffset >= kLocator64Len) {
    auto loc = readExact(fd, kLocator64Len, endOffset - kLocator64Len);
    if (!loc) return fail(loc.error());
    if (le32(loc->data()) == kLocator64Sig) {
      uint64_t off64 = le64(loc->data() + 8);
      if (off64 > fileSize || fileSize - off64 < kEnd64Len) return fail(ErrFormat);
      auto rec = readExact(fd, kEnd64Len, off64);
      if (!rec) return fail(rec.error());
      if (le32(rec->data()) != kEnd64Sig) return fail(ErrFormat);
      d.entries = le64(rec->data() + 32);
      d.size = le64(rec->data() + 40);
      d.offset = le64(rec->data() + 48);
      endOffset = off64;
    }
  }
  if (d.offset > endOffset || d.size > endOffset - d.offset) return fail(ErrFormat);
  // A record takes at least 46 bytes: a count beyond that is no directory of this size.
  if (d.entries > d.size / kCentralLen) return fail(ErrFormat);
  return d;
}

// Replaces the 32-bit fields that are saturated by the values of the Zip64 block.
void applyZip64(std::string_view extra, Entry& e, uint64_t& offset) {
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    uint16_t id = le16(extra.data() + i);
    size_t len = le16(extra.data() + i + 2);
    if (i + 4 + len > extra.size()) return;
    if (id == 0x0001) {
      const char* p = extra.data() + i + 4;
      size_t left = len;
      auto take = [&](uint64_t& field) {
        if (field != kZip64Limit || left < 8) return;
        field = le64(p);
        p += 8;
        left -= 8;
      };
      take(e.uncompressedSize);
      take(e.compressedSize);
      take(offset);
      return;
    }
    i += 4 + len;
  }
}

}  // namespace

struct EntryReader::Archive {
  int fd = -1;
  bool ownsFd = false;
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

  Status release() {
    closed = true;
    if (ownsFd && fd >= 0) {
      int f = fd;
      fd = -1;
      if (::close(f) != 0) return fail(errorf("failed to close archive: %s", std::strerror(errno)));
    }
    return {};
  }
};

struct EntryReader::Cursor {
  uint64_t dataOffset = 0;
  std::string localHeader;   // the entry's whole local header, as stored (ends at dataOffset)
  uint64_t readStored = 0;   // stored bytes consumed
  uint64_t handedOut = 0;    // bytes returned to the caller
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

EntryReader::EntryReader(std::shared_ptr<Archive> archive, Entry entry, std::string localExtra, bool raw,
                         std::unique_ptr<Cursor> cursor)
    : archive_(std::move(archive)),
      entry_(std::move(entry)),
      localExtra_(std::move(localExtra)),
      raw_(raw),
      cursor_(std::move(cursor)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<size_t> EntryReader::read(char* buf, size_t size) {
  if (!cursor_ || !archive_) return fail(newError("entry reader is empty"));
  Cursor& c = *cursor_;
  if (c.finished || size == 0) return size_t{0};
  if (archive_->closed) return fail(errorf("failed to read entry %q: zip reader is closed", entry_.name));
  auto failed = [&](const std::string& why) {
    return fail(errorf("failed to read entry %q: %s", entry_.name, why));
  };
  const int fd = archive_->fd;
  const uint64_t stored = entry_.compressedSize;
  size = std::min<size_t>(size, 1u << 30);

  // Never more than the header announces: an entry whose data goes on past its announced
  // size fails as soon as one byte more turns up (a small entry cannot inflate without bound).
  const uint64_t announced = raw_ ? stored : entry_.uncompressedSize;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, announced - c.handedOut));
  auto tooLong = [&] { return failed(sprintf("its data goes on past the announced %d bytes", announced)); };

  size_t n = 0;
  if (!c.inflating) {
    // Raw bytes, or a stored entry's content: the stored bytes as they are.
    size_t take = static_cast<size_t>(std::min<uint64_t>(want, stored - c.readStored));
    if (take == 0 && c.readStored < stored) return tooLong();
    if (take > 0) {
      auto got = readAt(fd, buf, take, c.dataOffset + c.readStored);
      if (!got) return failed(got.error().text());
      if (*got < take) return failed(sprintf("the archive ends inside the entry's data"));
      n = *got;
      c.readStored += n;
      if (!raw_) c.crc = static_cast<uint32_t>(crc32(c.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n)));
    }
  } else {
    // Inflates into out, at most cap bytes; the count produced.
    auto inflateInto = [&](char* out, size_t cap) -> Result<size_t> {
      c.z.next_out = reinterpret_cast<Bytef*>(out);
      c.z.avail_out = static_cast<uInt>(cap);
      while (c.z.avail_out > 0 && !c.streamEnd) {
        if (c.z.avail_in == 0 && c.readStored < stored) {
          size_t chunk = static_cast<size_t>(std::min<uint64_t>(c.in.size(), stored - c.readStored));
          auto got = readAt(fd, c.in.data(), chunk, c.dataOffset + c.readStored);
          if (!got) return failed(got.error().text());
          if (*got < chunk) return failed("the archive ends inside the entry's data");
          c.readStored += *got;
          c.z.next_in = reinterpret_cast<Bytef*>(c.in.data());
          c.z.avail_in = static_cast<uInt>(*got);
        }
        uInt before = c.z.avail_out;
        int rc = inflate(&c.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
          c.streamEnd = true;
        } else if (rc == Z_BUF_ERROR && c.z.avail_in == 0 && c.readStored >= stored) {
          break;  // no more input: the entry's data ends early, reported below
        } else if (rc != Z_OK) {
          return failed(codeText(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc, 0));
        }
        if (c.z.avail_out == before && c.z.avail_in == 0 && c.readStored >= stored) break;
      }
      return cap - c.z.avail_out;
    };
    if (want > 0) {
      auto got = inflateInto(buf, want);
      if (!got) return fail(got.error());
      n = *got;
      c.crc = static_cast<uint32_t>(crc32(c.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n)));
    } else if (!c.streamEnd) {
      char extra;
      auto got = inflateInto(&extra, 1);
      if (!got) return fail(got.error());
      if (*got > 0) return tooLong();
    }
  }
  c.handedOut += n;
  if (n > 0) return n;

  c.finished = true;
  if (c.handedOut != announced)
    return failed(sprintf("it ends after %d of %d bytes", c.handedOut, announced));
  if (!raw_ && c.crc != entry_.crc32) return failed("checksum mismatch");
  return size_t{0};
}

Result<std::string> EntryReader::readAll() {
  std::string out;
  if (!raw_) out.reserve(static_cast<size_t>(std::min<uint64_t>(entry_.uncompressedSize, 1u << 26)));
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buf.data(), *n);
  }
}

Reader::Reader(std::shared_ptr<EntryReader::Archive> archive) : archive_(std::move(archive)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() {
  if (archive_) (void)archive_->release();
}

Result<Reader> Reader::openFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errorf("open %s: %s", path, std::strerror(errno)));
  auto r = fromFd(fd);
  if (!r) {
    ::close(fd);
    return r;
  }
  r->archive_->ownsFd = true;
  return r;
}

namespace {

struct LocalHeader {
  std::string bytes;  // the whole header, as stored
  size_t nameLen = 0;
  uint64_t dataOffset = 0;
};

// Entry `index`'s local header; the error text says why there is none.
Result<LocalHeader> readLocalHeader(const EntryReader::Archive& a, size_t index) {
  const uint64_t off = a.offsets[index];
  auto head = readExact(a.fd, kLocalLen, off);
  if (!head) return fail(util::is(head.error(), ErrFormat) ? newError("no local header") : head.error());
  if (le32(head->data()) != kLocalSig) return fail(newError("no local header"));
  const size_t nameLen = le16(head->data() + 26), extraLen = le16(head->data() + 28);
  auto rest = readExact(a.fd, nameLen + extraLen, off + kLocalLen);
  if (!rest) return fail(util::is(rest.error(), ErrFormat) ? newError("no local header") : rest.error());
  return LocalHeader{std::move(*head) + *rest, nameLen, off + kLocalLen + nameLen + extraLen};
}

// Each entry's stored bytes lie between its local header and the next entry's, and the last
// ones end before the central directory: records that point into one another's bytes (one
// entry listed many times over) would make a copy far larger than the archive. The local
// header and the stored bytes take at least 30 + compressed size bytes, which is checked
// here for every entry; the exact end, which needs the local header's own name and extra
// lengths, when an entry is opened (and here for the last one, which the central directory
// follows).
Status placeEntries(EntryReader::Archive& a) {
  const size_t n = a.entries.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a.offsets[x] < a.offsets[y]; });
  a.limits.assign(n, a.directoryOffset);
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const uint64_t limit = k + 1 < n ? a.offsets[order[k + 1]] : a.directoryOffset;
    const uint64_t start = a.offsets[i], stored = a.entries[i].compressedSize;
    if (start > limit || limit - start < kLocalLen || limit - start - kLocalLen < stored) return fail(ErrFormat);
    a.limits[i] = limit;
  }
  if (n == 0) return {};
  // Without a local header the last entry fails when it is opened.
  const size_t last = order.back();
  auto head = readLocalHeader(a, last);
  if (head && head->dataOffset + a.entries[last].compressedSize > a.limits[last]) return fail(ErrFormat);
  return {};
}

}  // namespace

Result<Reader> Reader::fromFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errorf("failed to read archive: %s", std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return fail(errorf("failed to read archive: %s", std::strerror(EISDIR)));
  auto a = std::make_shared<EntryReader::Archive>();
  a->fd = fd;
  a->fileSize = static_cast<uint64_t>(st.st_size);

  auto dir = findDirectory(fd, a->fileSize);
  if (!dir) return fail(dir.error());
  auto cd = readExact(fd, static_cast<size_t>(dir->size), dir->offset);
  if (!cd) return fail(cd.error());
  const std::string& b = *cd;

  // Every record the directory's size holds: the count of the end record is only checked
  // against them, as writers leave it wrapped or saturated past 65,535 entries.
  size_t p = 0;
  a->entries.reserve(static_cast<size_t>(dir->entries));
  while (p < b.size()) {
    if (b.size() - p < kCentralLen || le32(b.data() + p) != kCentralSig) return fail(ErrFormat);
    const char* h = b.data() + p;
    size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (b.size() - p - kCentralLen < nameLen + extraLen + commentLen) return fail(ErrFormat);
    Entry e;
    e.versionMadeBy = le16(h + 4);
    e.versionNeeded = le16(h + 6);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.dosDate = (static_cast<uint32_t>(le16(h + 14)) << 16) | le16(h + 12);
    e.crc32 = le32(h + 16);
    e.compressedSize = le32(h + 20);
    e.uncompressedSize = le32(h + 24);
    e.internalAttributes = le16(h + 36);
    e.externalAttributes = le32(h + 38);
    uint64_t offset = le32(h + 42);
    const char* v = h + kCentralLen;
    e.name.assign(v, nameLen);
    e.centralExtra.assign(v + nameLen, extraLen);
    e.comment.assign(v + nameLen + extraLen, commentLen);
    applyZip64(e.centralExtra, e, offset);
    if (offset > a->fileSize) return fail(ErrFormat);
    a->entries.push_back(std::move(e));
    a->offsets.push_back(offset);
    p += kCentralLen + nameLen + extraLen + commentLen;
  }
  // Fewer records than the end record counts: entries are missing.
  if (a->entries.size() < dir->entries) return fail(ErrFormat);
  a->directoryOffset = dir->offset;
  a->directorySize = dir->size;
  if (auto ok = placeEntries(*a); !ok) return fail(ok.error());
  return Reader(std::move(a));
}

const std::vector<Entry>& Reader::entries() const {
  static const std::vector<Entry> none;
  return archive_ ? archive_->entries : none;
}

Result<EntryReader> Reader::openEntry(size_t index) { return open(index, false); }
Result<EntryReader> Reader::openRaw(size_t index) { return open(index, true); }

Result<EntryReader> Reader::open(size_t index, bool raw) {
  if (!archive_ || archive_->closed) return fail(newError("zip reader is closed"));
  auto& a = *archive_;
  if (index >= a.entries.size())
    return fail(errorf("entry %d out of range (%d entries)", index, a.entries.size()));
  const Entry& e = a.entries[index];
  auto failed = [&](const std::string& why) {
    return fail(errorf("failed to open entry %q: %s", e.name, why));
  };
  if (!raw && (e.flags & 0x0001) != 0) return failed("it is encrypted");
  if (!raw && e.method != 0 && e.method != Z_DEFLATED)
    return failed(sprintf("compression method %d is not supported", e.method));

  auto head = readLocalHeader(a, index);
  if (!head) return failed(head.error().text());
  std::string extra = head->bytes.substr(kLocalLen + head->nameLen);

  auto c = std::make_unique<EntryReader::Cursor>();
  c->dataOffset = head->dataOffset;
  c->localHeader = std::move(head->bytes);
  if (c->dataOffset > a.fileSize || a.fileSize - c->dataOffset < e.compressedSize)
    return failed("the archive ends inside the entry's data");
  if (c->dataOffset > a.limits[index] || a.limits[index] - c->dataOffset < e.compressedSize)
    return failed(a.limits[index] == a.directoryOffset ? "its data runs into the central directory"
                                                       : "its data runs into the next entry");
  if (!raw && e.method == Z_DEFLATED) {
    if (inflateInit2(&c->z, -MAX_WBITS) != Z_OK) return failed("cannot start inflating");
    c->inflating = true;
    c->in.resize(kChunk);
  }
  return EntryReader(archive_, e, std::move(extra), raw, std::move(c));
}

void Reader::dropPagesOnceCopied() {
  if (archive_) archive_->dropCopied = true;
}

Status Reader::close() {
  if (!archive_) return {};
  return archive_->release();
}

// ---- Writer ----

struct Writer::Impl {
  FdStream stream;
  zlib_filefunc64_def funcs = hooks();
  zipFile zf = nullptr;
  bool entryOpen = false;
  bool entryRaw = false;
  std::string entryName;
  uint64_t rawWritten = 0;
  uint64_t rawExpected = 0;
  uint64_t rawUncompressed = 0;
  uint32_t rawCrc = 0;
  // The current raw entry's bytes were copied around minizip (copyRawDirect), so minizip
  // counted none of them: its compressed size is 0 and is corrected in both headers.
  bool rawDirect = false;
  // The current raw entry's local header as the source stores it, and whether the run
  // copies it from there (it comes out unchanged).
  std::string sourceHeader;
  bool headerInRun = false;

  // What is held back to be copied in one go: `length` bytes of the archive's file from
  // offset `from` go to the output at `to`. Consecutive entries whose headers come out as
  // stored are one contiguous range of the source; records[firstRecord] is the first entry
  // with bytes in it.
  struct Run {
    std::shared_ptr<EntryReader::Archive> archive;
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t length = 0;
    size_t firstRecord = 0;
  };
  Run run;

  // What minizip's central record of each entry will look like. minizip replaces "version
  // made by" with 45 (which also says MS-DOS, so Unix modes would no longer count) in every
  // record that needs Zip64 values; finish() writes the entry's own value back.
  struct Record {
    uint64_t localOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    size_t fixedLength = 0;  // record length without a Zip64 block
    uint16_t versionMadeBy = 0;
    bool patchCompressedSize = false;  // minizip wrote 0 (see rawDirect)
    std::string name;                  // for the texts of a failed run
  };
  std::vector<Record> records;

  // An archive being added to (appendingTo): the records of its central directory as they
  // were, which come before those of the new entries.
  std::string keptDirectory;
  uint64_t keptCount = 0;

  ~Impl() {
    if (zf != nullptr) {
      // Abandoned: let minizip free its state without writing anything more.
      stream.discard = true;
      zipClose(zf, nullptr);
    }
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::onFd(int fd) { return start(fd, 0, std::string(), 0); }

Result<Writer> Writer::appendingTo(const Reader& reader) {
  if (!reader.archive_ || reader.archive_->closed)
    return fail(newError("failed to start zip writer: zip reader is closed"));
  const EntryReader::Archive& a = *reader.archive_;
  // The directory's records, which the new entries are written over.
  auto kept = readExact(a.fd, static_cast<size_t>(a.directorySize), a.directoryOffset);
  if (!kept) return fail(errorf("failed to start zip writer: %w", kept.error()));
  return start(a.fd, a.directoryOffset, std::move(*kept), a.entries.size());
}

// A writer whose entries start at offset `at`, and whose central directory starts with the
// records `kept` (keptCount of them).
Result<Writer> Writer::start(int fd, uint64_t at, std::string kept, uint64_t keptCount) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return fail(errorf("failed to start zip writer: %s", std::strerror(errno)));
  if ((fl & O_ACCMODE) == O_RDONLY)
    return fail(newError("failed to start zip writer: file is not open for writing"));
  if ((fl & O_APPEND) != 0)
    return fail(newError("failed to start zip writer: file is open for appending"));
  auto impl = std::make_unique<Impl>();
  impl->stream.fd = fd;
  impl->stream.pos = impl->stream.end = at;
  impl->keptDirectory = std::move(kept);
  impl->keptCount = keptCount;
  // minizip takes the position it starts at for the archive's start, and writes the
  // offsets of its entries from the file's start (nothing is added to them).
  impl->zf = zipOpen2_64(&impl->stream, APPEND_STATUS_CREATE, nullptr, &impl->funcs);
  if (impl->zf == nullptr) return fail(newError("failed to start zip writer"));
  return Writer(std::move(impl));
}

Status Writer::closeCurrent() {
  Impl& w = *impl_;
  if (!w.entryOpen) return {};
  w.entryOpen = false;
  auto what = [&] { return sprintf("failed to close entry %q", w.entryName); };
  if (w.entryRaw) {
    const bool direct = std::exchange(w.rawDirect, false);
    const bool inRun = std::exchange(w.headerInRun, false);
    if (w.rawWritten != w.rawExpected) {
      // Closed all the same so that minizip's state stays consistent; the entry is bad.
      zipCloseFileInZipRaw64(w.zf, w.rawUncompressed, w.rawCrc);
      w.stream.release(true);
      return fail(errorf("%s: wrote %d of %d stored bytes", what(), w.rawWritten, w.rawExpected));
    }
    // minizip writes the CRC-32 and the sizes into the local header (held back, when it is).
    auto closed = writerStatus(what, zipCloseFileInZipRaw64(w.zf, w.rawUncompressed, w.rawCrc), w.stream);
    if (closed && direct) {
      Impl::Record& r = w.records.back();
      unsigned char v[4];
      put32(v, static_cast<uint32_t>(r.compressedSize));
      if (w.stream.holding && w.stream.heldAt == r.localOffset && w.stream.held.size() >= kLocalLen) {
        std::memcpy(w.stream.held.data() + 18, v, 4);
      } else if (::pwrite(w.stream.fd, v, 4, static_cast<off_t>(r.localOffset + 18)) != 4) {
        w.stream.release(true);
        return fail(errorf("%s: %s", what(), std::strerror(errno)));
      }
      r.patchCompressedSize = true;
    }
    if (w.stream.holding) {
      // The run already copies the source's header: it must be this header to the byte.
      const bool same = closed && w.stream.held == w.sourceHeader;
      if (inRun && !same) {
        if (auto ok = flushRun(); !ok) {
          w.stream.release(false);
          return ok;
        }
      }
      w.stream.release(!(inRun && same));  // otherwise written over what the run copied
      if (closed) closed = writerStatus(what, ZIP_OK, w.stream);
    }
    return closed;
  }
  return writerStatus(what, zipCloseFileInZip(w.zf), w.stream);
}

Status Writer::createRaw(const EntryReader& source) {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  const Entry& e = source.entry();
  if (!source.raw()) return fail(errorf("entry %q was not opened raw", e.name));
  if (hasNul(e.name) || hasNul(e.comment))
    return fail(errorf("entry %q: a name or comment with a NUL byte cannot be written", e.name));
  if (e.method != 0 && e.method != Z_DEFLATED)
    return fail(errorf("entry %q: compression method %d cannot be copied", e.name, e.method));
  if (auto ok = closeCurrent(); !ok) return ok;

  Impl& w = *impl_;
  zip_fileinfo zi{};
  zi.dosDate = e.dosDate;
  if (zi.dosDate == 0) zi.tmz_date = zeroDate();
  zi.internal_fa = e.internalAttributes;
  zi.external_fa = e.externalAttributes;
  std::string local = stripZip64Extra(source.localExtra());
  std::string central = stripZip64Extra(e.centralExtra);
  int zip64 = (e.compressedSize >= kZip64Limit || e.uncompressedSize >= kZip64Limit) ? 1 : 0;
  uLong flags = e.flags & static_cast<uint16_t>(~kDataDescriptorFlag);
  uint64_t localOffset = w.stream.pos;

  // The local header is held back until the entry is closed: where it comes out as the
  // source stores it, the run copies it with the stored bytes (copyRawDirect).
  const bool hold = zip64 == 0 && source.cursor_ && !w.stream.writeFailed;
  if (hold) {
    w.stream.flush();
    w.stream.holding = w.stream.growing = true;
    w.stream.heldAt = localOffset;
    w.stream.held.clear();
    w.sourceHeader = source.cursor_->localHeader;
  }
  int rc = zipOpenNewFileInZip4_64(
      w.zf, e.name.c_str(), &zi, local.empty() ? nullptr : local.data(), static_cast<uInt>(local.size()),
      central.empty() ? nullptr : central.data(), static_cast<uInt>(central.size()),
      e.comment.empty() ? nullptr : e.comment.c_str(), e.method, Z_DEFAULT_COMPRESSION, /*raw=*/1,
      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, e.versionMadeBy, flags, zip64);
  w.stream.growing = false;
  if (rc != ZIP_OK) w.stream.release(true);
  if (auto ok = writerStatus([&] { return sprintf("failed to create entry %q", e.name); }, rc, w.stream); !ok) return ok;
  w.records.push_back({localOffset, e.compressedSize, e.uncompressedSize,
                       46 + e.name.size() + central.size() + e.comment.size(), e.versionMadeBy, false, e.name});
  w.entryOpen = true;
  w.entryRaw = true;
  w.entryName = e.name;
  w.rawWritten = 0;
  w.rawExpected = e.compressedSize;
  w.rawUncompressed = e.uncompressedSize;
  w.rawCrc = e.crc32;
  return {};
}

Status Writer::create(const std::string& name) {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  if (hasNul(name)) return fail(errorf("entry %q: a name with a NUL byte cannot be written", name));
  if (auto ok = closeCurrent(); !ok) return ok;
  if (auto ok = flushRun(); !ok) return ok;

  Impl& w = *impl_;
  zip_fileinfo zi{};
  zi.tmz_date = zeroDate();
  uint64_t localOffset = w.stream.pos;
  int rc = zipOpenNewFileInZip4_64(w.zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, /*raw=*/0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, kNewEntryVersionMadeBy, 0, /*zip64=*/0);
  if (auto ok = writerStatus([&] { return sprintf("failed to create entry %q", name); }, rc, w.stream); !ok) return ok;
  // Sizes stay below 4 GiB here (no Zip64 in the local header); only the offset can need Zip64.
  w.records.push_back(
      {localOffset, 0, 0, 46 + name.size(), static_cast<uint16_t>(kNewEntryVersionMadeBy), false, name});
  w.entryOpen = true;
  w.entryRaw = false;
  w.entryName = name;
  return {};
}

Status Writer::write(std::string_view data) {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  Impl& w = *impl_;
  if (!w.entryOpen) return fail(newError("no zip entry is open for writing"));
  if (auto ok = flushRun(); !ok) return ok;
  while (!data.empty()) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
    int rc = zipWriteInFileInZip(w.zf, data.data(), n);
    if (auto ok = writerStatus([&] { return sprintf("failed to write entry %q", w.entryName); }, rc, w.stream); !ok) return ok;
    if (w.entryRaw) w.rawWritten += n;
    data.remove_prefix(n);
  }
  return {};
}

Status Writer::writeFrom(EntryReader& source) {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  if (impl_->entryOpen && impl_->entryRaw != source.raw())
    return fail(errorf("entry %q: stored and decompressed bytes cannot be mixed", source.entry().name));
  if (auto copied = copyRawDirect(source)) return *copied;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = source.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto ok = write(std::string_view(buf.data(), *n)); !ok) return ok;
  }
}

// Copies what is left of a raw source into the current raw entry straight from file to
// file, past minizip (whose own copy goes byte by byte and computes a CRC-32 it then
// discards). Only for an entry whose sizes need no Zip64 block and that has received
// nothing yet; nullopt when the chunked path must do it. The bytes join the run (with the
// local header, when it comes out as the source stores it) and are copied when the run
// ends (flushRun).
std::optional<Status> Writer::copyRawDirect(EntryReader& source) {
  Impl& w = *impl_;
  if (!w.entryOpen || !w.entryRaw || w.rawWritten != 0 || w.stream.writeFailed || !source.raw_ ||
      !source.cursor_ || !source.archive_ || source.archive_->closed)
    return std::nullopt;
  EntryReader::Cursor& c = *source.cursor_;
  const uint64_t size = source.entry_.compressedSize;
  if (c.readStored != 0 || c.finished || size != w.rawExpected || size >= kZip64Limit ||
      w.rawUncompressed >= kZip64Limit)
    return std::nullopt;

  w.stream.flush();  // empty after every call; kept for the order of writes
  if (w.stream.writeFailed) return std::nullopt;
  uint64_t from = c.dataOffset, to = w.stream.pos, length = size;
  // The held header as closeCurrent will leave it: with the CRC-32 and both sizes.
  const FdStream& st = w.stream;
  if (st.holding && st.heldAt + st.held.size() == to && st.held.size() >= kLocalLen &&
      c.localHeader.size() == st.held.size() && c.localHeader.size() <= c.dataOffset) {
    std::string closed = st.held;
    auto* h = reinterpret_cast<unsigned char*>(closed.data());
    put32(h + 14, w.rawCrc);
    put32(h + 18, static_cast<uint32_t>(size));
    put32(h + 22, static_cast<uint32_t>(w.rawUncompressed));
    if (closed == c.localHeader) {
      from -= closed.size();
      to -= closed.size();
      length += closed.size();
      w.headerInRun = true;
    }
  }
  Impl::Run& r = w.run;
  if (r.length > 0 && (r.archive != source.archive_ || r.from + r.length != from || r.to + r.length != to)) {
    if (auto ok = flushRun(); !ok) return ok;
  }
  if (length > 0) {
    if (r.length == 0) r = {source.archive_, from, to, 0, w.records.size() - 1};
    r.length += length;
  }
  w.stream.pos += size;
  w.stream.end = std::max(w.stream.end, w.stream.pos);
  w.rawWritten = size;
  w.rawDirect = true;
  c.readStored = c.handedOut = size;
  c.finished = true;
  return Status{};
}

// Copies the run in large calls: in the kernel (copy_file_range) where the two files allow it,
// else through a buffer. A failure names the entry whose bytes it met and leaves the
// writer failed: every later call reports it.
Status Writer::flushRun() {
  Impl& w = *impl_;
  if (w.run.length == 0) return {};
  const Impl::Run r = std::exchange(w.run, Impl::Run{});
  auto nameAt = [&](uint64_t offset) -> const std::string& {
    auto first = w.records.begin() + static_cast<std::ptrdiff_t>(r.firstRecord);
    auto after = std::upper_bound(first, w.records.end(), offset,
                                  [](uint64_t o, const Impl::Record& rec) { return o < rec.localOffset; });
    return after == first ? first->name : std::prev(after)->name;
  };
  auto failed = [&](const char* what, uint64_t done, const std::string& why, int err) {
    if (!w.stream.writeFailed) {
      w.stream.err = err;
      w.stream.writeFailed = true;
    }
    return fail(errorf("failed to %s entry %q: %s", what, nameAt(r.to + done), why));
  };
  w.stream.flush();
  if (w.stream.writeFailed) return failed("write", 0, std::strerror(w.stream.err), w.stream.err);
  if (r.archive->closed) return failed("copy", 0, "zip reader is closed", EBADF);
  const char* const endsEarly = "the archive ends inside the entry's data";

  const int in = r.archive->fd, out = w.stream.fd;
  const bool drop = r.archive->dropCopied;
  uint64_t done = 0;
  // Only advice: where the kernel does not take it, the pages stay cached.
  auto copied = [&](uint64_t n) {
    if (drop) (void)::posix_fadvise(in, static_cast<off_t>(r.from + done), static_cast<off_t>(n), POSIX_FADV_DONTNEED);
    done += n;
  };
  bool kernel = true;
  std::vector<char> buf;
  while (done < r.length) {
    const uint64_t left = r.length - done;
    if (kernel) {
      off64_t inOff = static_cast<off64_t>(r.from + done);
      off64_t outOff = static_cast<off64_t>(r.to + done);
      ssize_t n = ::copy_file_range(in, &inOff, out, &outOff,
                                    static_cast<size_t>(std::min(left, drop ? kCopyCallDropping : kCopyCall)), 0);
      if (n > 0) {
        copied(static_cast<uint64_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) return failed("read", done, endsEarly, EIO);
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF &&
          errno != ETXTBSY && errno != EPERM)
        return failed("copy", done, std::strerror(errno), errno);
      kernel = false;  // not between these files: read and write instead
      buf.resize(kCopyBuffer);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    auto got = readAt(in, buf.data(), want, r.from + done);
    if (!got) return failed("read", done, got.error().text(), EIO);
    if (*got < want) return failed("read", done + *got, endsEarly, EIO);
    if (!pwriteAll(out, buf.data(), want, r.to + done)) return failed("write", done, std::strerror(errno), errno);
    copied(want);
  }
  return {};
}

Status Writer::flush() {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  return flushRun();
}

Status Writer::finish() {
  if (!impl_ || impl_->zf == nullptr) return fail(newError("zip writer is finished"));
  Impl& w = *impl_;
  Status current = closeCurrent();
  if (current) current = flushRun();
  zipFile zf = w.zf;
  w.zf = nullptr;
  if (!current) {
    w.stream.discard = true;
    zipClose(zf, nullptr);
    return current;
  }
  // The central directory starts here: the kept records first, then minizip's.
  const uint64_t directory = w.stream.pos;
  if (!w.keptDirectory.empty()) {
    w.stream.flush();  // empty after every call; kept for the order of writes
    if (w.stream.writeFailed || !pwriteAll(w.stream.fd, w.keptDirectory.data(), w.keptDirectory.size(), directory)) {
      w.stream.discard = true;
      zipClose(zf, nullptr);
      return fail(errorf("failed to write central directory: %s", std::strerror(errno)));
    }
    w.stream.pos += w.keptDirectory.size();
    w.stream.end = std::max(w.stream.end, w.stream.pos);
  }
  auto what = [] { return std::string("failed to write central directory"); };
  if (auto ok = writerStatus(what, zipClose(zf, nullptr), w.stream); !ok) return ok;
  uint64_t at = directory + w.keptDirectory.size();
  for (const auto& r : w.records) {
    size_t zip64 = 8 * ((r.uncompressedSize >= kZip64Limit) + (r.compressedSize >= kZip64Limit) +
                        (r.localOffset >= kZip64Limit));
    if (zip64 > 0) {
      const unsigned char v[2] = {static_cast<unsigned char>(r.versionMadeBy & 0xff),
                                  static_cast<unsigned char>(r.versionMadeBy >> 8)};
      if (::pwrite(w.stream.fd, v, 2, static_cast<off_t>(at + 4)) != 2)
        return fail(errorf("failed to write central directory: %s", std::strerror(errno)));
      zip64 += 4;
    }
    if (r.patchCompressedSize) {
      unsigned char v[4];
      put32(v, static_cast<uint32_t>(r.compressedSize));
      if (::pwrite(w.stream.fd, v, 4, static_cast<off_t>(at + 20)) != 4)
        return fail(errorf("failed to write central directory: %s", std::strerror(errno)));
    }
    at += r.fixedLength + zip64;
  }
  // minizip's own end records saturate the counts past 65,535 entries without a Zip64 end
  // record below 4 GiB: ours replace them.
  const std::string end = endRecords(w.keptCount + w.records.size(), at - directory, directory);
  if (!pwriteAll(w.stream.fd, end.data(), end.size(), at))
    return fail(errorf("failed to write central directory: %s", std::strerror(errno)));
  w.stream.end = at + end.size();
  struct stat st {};
  if (::fstat(w.stream.fd, &st) != 0)
    return fail(errorf("failed to finish archive: %s", std::strerror(errno)));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > w.stream.end) {
    if (::ftruncate(w.stream.fd, static_cast<off_t>(w.stream.end)) != 0)
      return fail(errorf("failed to finish archive: %s", std::strerror(errno)));
  }
  return {};
}

}  // namespace util::zip
