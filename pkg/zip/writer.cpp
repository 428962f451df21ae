#include "pkg/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include <minizip/ioapi.h>
#include <minizip/zip.h>

#include "pkg/zip/archive.h"
#include "pkg/zip/minizip_hooks.h"

namespace zip {

using namespace detail;

namespace {

constexpr size_t kCopyBuffer = 1 << 20;  // a run's copy where the kernel cannot copy file to file
// The most a run's copy takes in one call: 1 GiB, or 16 MiB where the copied pages are
// dropped after each call, so that the next call can take them up again.
constexpr uint64_t kCopyCall = uint64_t{1} << 30, kCopyCallDropping = uint64_t{16} << 20;
constexpr uint16_t kDataDescriptorFlag = 0x0008;
constexpr uLong kNewEntryVersionMadeBy = 20;

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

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
    put(1, 4);  // disks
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

util::Status checkEntryName(const std::string& name) {
  if (hasNul(name)) return util::fail(util::errorf("entry %q: a name with a NUL byte cannot be written", name));
  if (name.size() > 0xffff) return util::fail(util::errorf("an entry name of %d bytes cannot be written", name.size()));
  return {};
}

util::Status checkRawCopy(const Entry& e) {
  if (hasNul(e.name) || hasNul(e.comment))
    return util::fail(util::errorf("entry %q: a name or comment with a NUL byte cannot be written", e.name));
  if (e.method != 0 && e.method != Z_DEFLATED)
    return util::fail(util::errorf("entry %q: compression method %d cannot be copied", e.name, e.method));
  return {};
}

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

util::Result<Writer> Writer::onFd(int fd) { return start(fd, 0, std::string(), 0); }

util::Result<Writer> Writer::appendingTo(const Reader& reader, const std::function<bool(const Entry&)>& keep) {
  if (!reader.archive_ || reader.archive_->closed)
    return util::fail(util::newError("failed to start zip writer: zip reader is closed"));
  const EntryReader::Archive& a = *reader.archive_;
  // The directory's records, which the new entries are written over.
  auto records = readExact(a.fd, static_cast<size_t>(a.directorySize), a.directoryOffset);
  if (!records) return util::fail(util::errorf("failed to start zip writer: %w", records.error()));
  if (!keep) return start(a.fd, a.directoryOffset, std::move(*records), a.entries.size());
  // The records come one after the other, one per entry, in the entries' order.
  const std::string& b = *records;
  std::string kept;
  uint64_t keptCount = 0;
  size_t p = 0;
  for (const Entry& e : a.entries) {
    const char* h = b.data() + p;
    const bool record = b.size() - p >= kCentralLen && le32(h) == kCentralSig;
    const size_t length = record ? kCentralLen + le16(h + 28) + le16(h + 30) + le16(h + 32) : 0;
    if (!record || b.size() - p < length)
      return util::fail(util::newError("failed to start zip writer: the central directory changed"));
    if (keep(e)) {
      kept.append(b, p, length);
      ++keptCount;
    }
    p += length;
  }
  return start(a.fd, a.directoryOffset, std::move(kept), keptCount);
}

// A writer whose entries start at offset `at`, and whose central directory starts with the
// records `kept` (keptCount of them).
util::Result<Writer> Writer::start(int fd, uint64_t at, std::string kept, uint64_t keptCount) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return util::fail(util::errorf("failed to start zip writer: %s", std::strerror(errno)));
  if ((fl & O_ACCMODE) == O_RDONLY)
    return util::fail(util::newError("failed to start zip writer: file is not open for writing"));
  if ((fl & O_APPEND) != 0) return util::fail(util::newError("failed to start zip writer: file is open for appending"));
  auto impl = std::make_unique<Impl>();
  impl->stream.fd = fd;
  impl->stream.pos = impl->stream.end = at;
  impl->keptDirectory = std::move(kept);
  impl->keptCount = keptCount;
  // minizip takes the position it starts at for the archive's start, and writes the
  // offsets of its entries from the file's start (nothing is added to them).
  impl->zf = zipOpen2_64(&impl->stream, APPEND_STATUS_CREATE, nullptr, &impl->funcs);
  if (impl->zf == nullptr) return util::fail(util::newError("failed to start zip writer"));
  return Writer(std::move(impl));
}

util::Status Writer::closeCurrent() {
  Impl& w = *impl_;
  if (!w.entryOpen) return {};
  w.entryOpen = false;
  auto what = [&] { return util::sprintf("failed to close entry %q", w.entryName); };
  if (w.entryRaw) {
    const bool direct = std::exchange(w.rawDirect, false);
    const bool inRun = std::exchange(w.headerInRun, false);
    if (w.rawWritten != w.rawExpected) {
      // Closed all the same so that minizip's state stays consistent; the entry is bad.
      zipCloseFileInZipRaw64(w.zf, w.rawUncompressed, w.rawCrc);
      w.stream.release(true);
      return util::fail(util::errorf("%s: wrote %d of %d stored bytes", what(), w.rawWritten, w.rawExpected));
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
        return util::fail(util::errorf("%s: %s", what(), std::strerror(errno)));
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

util::Status Writer::createRaw(const EntryReader& source) {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  const Entry& e = source.entry();
  if (!source.raw()) return util::fail(util::errorf("entry %q was not opened raw", e.name));
  if (auto ok = checkRawCopy(e); !ok) return ok;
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
  int rc = zipOpenNewFileInZip4_64(w.zf, e.name.c_str(), &zi, local.empty() ? nullptr : local.data(),
                                   static_cast<uInt>(local.size()), central.empty() ? nullptr : central.data(),
                                   static_cast<uInt>(central.size()), e.comment.empty() ? nullptr : e.comment.c_str(),
                                   e.method, Z_DEFAULT_COMPRESSION, /*raw=*/1, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, e.versionMadeBy, flags, zip64);
  w.stream.growing = false;
  if (rc != ZIP_OK) w.stream.release(true);
  if (auto ok = writerStatus([&] { return util::sprintf("failed to create entry %q", e.name); }, rc, w.stream); !ok)
    return ok;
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

util::Status Writer::create(const std::string& name) {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  if (auto ok = checkEntryName(name); !ok) return ok;
  if (auto ok = closeCurrent(); !ok) return ok;
  if (auto ok = flushRun(); !ok) return ok;

  Impl& w = *impl_;
  zip_fileinfo zi{};
  zi.tmz_date = zeroDate();
  uint64_t localOffset = w.stream.pos;
  int rc = zipOpenNewFileInZip4_64(w.zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, /*raw=*/0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                   nullptr, 0, kNewEntryVersionMadeBy, 0, /*zip64=*/0);
  if (auto ok = writerStatus([&] { return util::sprintf("failed to create entry %q", name); }, rc, w.stream); !ok)
    return ok;
  // Sizes stay below 4 GiB here (no Zip64 in the local header); only the offset can need Zip64.
  w.records.push_back(
      {localOffset, 0, 0, 46 + name.size(), static_cast<uint16_t>(kNewEntryVersionMadeBy), false, name});
  w.entryOpen = true;
  w.entryRaw = false;
  w.entryName = name;
  return {};
}

util::Status Writer::write(std::string_view data) {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  Impl& w = *impl_;
  if (!w.entryOpen) return util::fail(util::newError("no zip entry is open for writing"));
  if (auto ok = flushRun(); !ok) return ok;
  while (!data.empty()) {
    unsigned n = static_cast<unsigned>(std::min<size_t>(data.size(), 1u << 30));
    int rc = zipWriteInFileInZip(w.zf, data.data(), n);
    if (auto ok = writerStatus([&] { return util::sprintf("failed to write entry %q", w.entryName); }, rc, w.stream);
        !ok)
      return ok;
    if (w.entryRaw) w.rawWritten += n;
    data.remove_prefix(n);
  }
  return {};
}

util::Status Writer::writeFrom(EntryReader& source) {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  if (impl_->entryOpen && impl_->entryRaw != source.raw())
    return util::fail(util::errorf("entry %q: stored and decompressed bytes cannot be mixed", source.entry().name));
  if (auto copied = copyRawDirect(source)) return *copied;
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = source.read(buf.data(), buf.size());
    if (!n) return util::fail(n.error());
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
std::optional<util::Status> Writer::copyRawDirect(EntryReader& source) {
  Impl& w = *impl_;
  if (!w.entryOpen || !w.entryRaw || w.rawWritten != 0 || w.stream.writeFailed || !source.raw_ || !source.cursor_ ||
      !source.archive_ || source.archive_->closed)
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
  return util::Status{};
}

// Copies the run in large calls: in the kernel (copy_file_range) where the two files allow it,
// else through a buffer. A failure names the entry whose bytes it met and leaves the
// writer failed: every later call reports it.
util::Status Writer::flushRun() {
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
    return util::fail(util::errorf("failed to %s entry %q: %s", what, nameAt(r.to + done), why));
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

util::Status Writer::flush() {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  return flushRun();
}

util::Status Writer::finish() {
  if (!impl_ || impl_->zf == nullptr) return util::fail(util::newError("zip writer is finished"));
  Impl& w = *impl_;
  util::Status current = closeCurrent();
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
      return util::fail(util::errorf("failed to write central directory: %s", std::strerror(errno)));
    }
    w.stream.pos += w.keptDirectory.size();
    w.stream.end = std::max(w.stream.end, w.stream.pos);
  }
  auto what = [] { return std::string("failed to write central directory"); };
  if (auto ok = writerStatus(what, zipClose(zf, nullptr), w.stream); !ok) return ok;
  uint64_t at = directory + w.keptDirectory.size();
  for (const auto& r : w.records) {
    size_t zip64 =
        8 * ((r.uncompressedSize >= kZip64Limit) + (r.compressedSize >= kZip64Limit) + (r.localOffset >= kZip64Limit));
    if (zip64 > 0) {
      const unsigned char v[2] = {static_cast<unsigned char>(r.versionMadeBy & 0xff),
                                  static_cast<unsigned char>(r.versionMadeBy >> 8)};
      if (::pwrite(w.stream.fd, v, 2, static_cast<off_t>(at + 4)) != 2)
        return util::fail(util::errorf("failed to write central directory: %s", std::strerror(errno)));
      zip64 += 4;
    }
    if (r.patchCompressedSize) {
      unsigned char v[4];
      put32(v, static_cast<uint32_t>(r.compressedSize));
      if (::pwrite(w.stream.fd, v, 4, static_cast<off_t>(at + 20)) != 4)
        return util::fail(util::errorf("failed to write central directory: %s", std::strerror(errno)));
    }
    at += r.fixedLength + zip64;
  }
  // minizip's own end records saturate the counts past 65,535 entries without a Zip64 end
  // record below 4 GiB: ours replace them.
  const std::string end = endRecords(w.keptCount + w.records.size(), at - directory, directory);
  if (!pwriteAll(w.stream.fd, end.data(), end.size(), at))
    return util::fail(util::errorf("failed to write central directory: %s", std::strerror(errno)));
  w.stream.end = at + end.size();
  struct stat st {};
  if (::fstat(w.stream.fd, &st) != 0)
    return util::fail(util::errorf("failed to finish archive: %s", std::strerror(errno)));
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > w.stream.end) {
    if (::ftruncate(w.stream.fd, static_cast<off_t>(w.stream.end)) != 0)
      return util::fail(util::errorf("failed to finish archive: %s", std::strerror(errno)));
  }
  return {};
}

}  // namespace zip
