#include "pkg/zip/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pkg/zip/archive.h"
#include "pkg/zip/minizip_hooks.h"

namespace zip {

using namespace detail;

const util::Error ErrFormat = util::newError("not a valid zip archive");

namespace {

struct Directory {
  uint64_t entries = 0;  // what the end record says: a lower bound (16-bit counts wrap)
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Finds the end-of-central-directory record (and its Zip64 form when present).
util::Result<Directory> findDirectory(int fd, uint64_t fileSize) {
  if (fileSize < kEndLen) return util::fail(ErrFormat);
  size_t span = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndLen + 0xffff));
  uint64_t base = fileSize - span;
  auto tail = readExact(fd, span, base);
  if (!tail) return util::fail(tail.error());
  const std::string& t = *tail;
  size_t at = std::string::npos;
  for (size_t i = span - kEndLen + 1; i-- > 0;) {
    if (le32(t.data() + i) == kEndSig && i + kEndLen + le16(t.data() + i + 20) <= span) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return util::fail(ErrFormat);
  const char* e = t.data() + at;
  Directory d{le16(e + 10), le32(e + 12), le32(e + 16)};
  uint64_t endOffset = base + at;

  if (endOffset >= kLocator64Len) {
    auto loc = readExact(fd, kLocator64Len, endOffset - kLocator64Len);
    if (!loc) return util::fail(loc.error());
    if (le32(loc->data()) == kLocator64Sig) {
      uint64_t off64 = le64(loc->data() + 8);
      if (off64 > fileSize || fileSize - off64 < kEnd64Len) return util::fail(ErrFormat);
      auto rec = readExact(fd, kEnd64Len, off64);
      if (!rec) return util::fail(rec.error());
      if (le32(rec->data()) != kEnd64Sig) return util::fail(ErrFormat);
      d.entries = le64(rec->data() + 32);
      d.size = le64(rec->data() + 40);
      d.offset = le64(rec->data() + 48);
      endOffset = off64;
    }
  }
  if (d.offset > endOffset || d.size > endOffset - d.offset) return util::fail(ErrFormat);
  // A record takes at least 46 bytes: a count beyond that is no directory of this size.
  if (d.entries > d.size / kCentralLen) return util::fail(ErrFormat);
  return d;
}

// Whether every block of an extra field lies inside it: a block whose announced size runs
// past the field's end is malformed (fewer than four bytes after the last block are padding).
bool wellFormedExtra(std::string_view extra) {
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    const size_t len = le16(extra.data() + i + 2);
    if (len > extra.size() - i - 4) return false;
    i += 4 + len;
  }
  return true;
}

// Replaces the 32-bit fields that are saturated by the values of the Zip64 block; false for
// a malformed extra field, or a Zip64 block without the value a saturated field needs.
bool applyZip64(std::string_view extra, Entry& e, uint64_t& offset) {
  if (!wellFormedExtra(extra)) return false;
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    uint16_t id = le16(extra.data() + i);
    size_t len = le16(extra.data() + i + 2);
    if (id == 0x0001) {
      const char* p = extra.data() + i + 4;
      size_t left = len;
      bool whole = true;
      auto take = [&](uint64_t& field) {
        if (field != kZip64Limit) return;
        if (left < 8) {
          whole = false;
          return;
        }
        field = le64(p);
        p += 8;
        left -= 8;
      };
      take(e.uncompressedSize);
      take(e.compressedSize);
      take(offset);
      return whole;
    }
    i += 4 + len;
  }
  return true;
}

}  // namespace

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

util::Result<size_t> EntryReader::read(char* buf, size_t size) {
  if (!cursor_ || !archive_) return util::fail(util::newError("entry reader is empty"));
  Cursor& c = *cursor_;
  if (c.finished || size == 0) return size_t{0};
  if (archive_->closed) return util::fail(util::errorf("failed to read entry %q: zip reader is closed", entry_.name));
  auto failed = [&](const std::string& why) {
    return util::fail(util::errorf("failed to read entry %q: %s", entry_.name, why));
  };
  const int fd = archive_->fd;
  const uint64_t stored = entry_.compressedSize;
  size = std::min<size_t>(size, 1u << 30);

  // Never more than the header announces: an entry whose data goes on past its announced
  // size fails as soon as one byte more turns up (a small entry cannot inflate without bound).
  const uint64_t announced = raw_ ? stored : entry_.uncompressedSize;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, announced - c.handedOut));
  auto tooLong = [&] { return failed(util::sprintf("its data goes on past the announced %d bytes", announced)); };

  size_t n = 0;
  if (!c.inflating) {
    // Raw bytes, or a stored entry's content: the stored bytes as they are.
    size_t take = static_cast<size_t>(std::min<uint64_t>(want, stored - c.readStored));
    if (take == 0 && c.readStored < stored) return tooLong();
    if (take > 0) {
      auto got = readAt(fd, buf, take, c.dataOffset + c.readStored);
      if (!got) return failed(got.error().text());
      if (*got < take) return failed(util::sprintf("the archive ends inside the entry's data"));
      n = *got;
      c.readStored += n;
      if (!raw_) c.crc = static_cast<uint32_t>(crc32(c.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n)));
    }
  } else {
    // Inflates into out, at most cap bytes; the count produced.
    auto inflateInto = [&](char* out, size_t cap) -> util::Result<size_t> {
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
      if (!got) return util::fail(got.error());
      n = *got;
      c.crc = static_cast<uint32_t>(crc32(c.crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n)));
    } else if (!c.streamEnd) {
      char extra;
      auto got = inflateInto(&extra, 1);
      if (!got) return util::fail(got.error());
      if (*got > 0) return tooLong();
    }
  }
  c.handedOut += n;
  if (n > 0) return n;

  c.finished = true;
  if (c.handedOut != announced) return failed(util::sprintf("it ends after %d of %d bytes", c.handedOut, announced));
  if (!raw_ && c.crc != entry_.crc32) return failed("checksum mismatch");
  return size_t{0};
}

util::Result<std::string> EntryReader::readAll() {
  std::string out;
  if (!raw_) out.reserve(static_cast<size_t>(std::min<uint64_t>(entry_.uncompressedSize, 1u << 26)));
  std::vector<char> buf(kChunk);
  for (;;) {
    auto n = read(buf.data(), buf.size());
    if (!n) return util::fail(n.error());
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

util::Result<Reader> Reader::openFile(util::OperatingSystem& os, const std::string& path) {
  auto file = os.OpenFile(path, O_RDONLY, 0);
  if (!file) return util::fail(file.error());
  auto r = fromFd((*file)->fd());
  if (!r) return r;
  r->archive_->file = std::move(*file);
  return r;
}

namespace {

struct LocalHeader {
  std::string bytes;  // the whole header, as stored
  size_t nameLen = 0;
  uint64_t dataOffset = 0;
};

// Entry `index`'s local header; the error text says why there is none.
util::Result<LocalHeader> readLocalHeader(const EntryReader::Archive& a, size_t index) {
  const uint64_t off = a.offsets[index];
  auto head = readExact(a.fd, kLocalLen, off);
  if (!head) return util::fail(util::is(head.error(), ErrFormat) ? util::newError("no local header") : head.error());
  if (le32(head->data()) != kLocalSig) return util::fail(util::newError("no local header"));
  const size_t nameLen = le16(head->data() + 26), extraLen = le16(head->data() + 28);
  auto rest = readExact(a.fd, nameLen + extraLen, off + kLocalLen);
  if (!rest) return util::fail(util::is(rest.error(), ErrFormat) ? util::newError("no local header") : rest.error());
  return LocalHeader{std::move(*head) + *rest, nameLen, off + kLocalLen + nameLen + extraLen};
}

// Each entry's stored bytes lie between its local header and the next entry's, and the last
// ones end before the central directory: records that point into one another's bytes (one
// entry listed many times over) would make a copy far larger than the archive. The local
// header and the stored bytes take at least 30 + compressed size bytes, which is checked
// here for every entry; the exact end, which needs the local header's own name and extra
// lengths, when an entry is opened (and here for the last one, which the central directory
// follows).
util::Status placeEntries(EntryReader::Archive& a) {
  const size_t n = a.entries.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return a.offsets[x] < a.offsets[y]; });
  a.limits.assign(n, a.directoryOffset);
  for (size_t k = 0; k < n; ++k) {
    const size_t i = order[k];
    const uint64_t limit = k + 1 < n ? a.offsets[order[k + 1]] : a.directoryOffset;
    const uint64_t start = a.offsets[i], stored = a.entries[i].compressedSize;
    if (start > limit || limit - start < kLocalLen || limit - start - kLocalLen < stored) return util::fail(ErrFormat);
    a.limits[i] = limit;
  }
  if (n == 0) return {};
  // Without a local header the last entry fails when it is opened.
  const size_t last = order.back();
  auto head = readLocalHeader(a, last);
  if (head && head->dataOffset + a.entries[last].compressedSize > a.limits[last]) return util::fail(ErrFormat);
  return {};
}

}  // namespace

util::Result<Reader> Reader::fromFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return util::fail(util::errorf("failed to read archive: %s", std::strerror(errno)));
  if (S_ISDIR(st.st_mode)) return util::fail(util::errorf("failed to read archive: %s", std::strerror(EISDIR)));
  auto a = std::make_shared<EntryReader::Archive>();
  a->fd = fd;
  a->fileSize = static_cast<uint64_t>(st.st_size);

  auto dir = findDirectory(fd, a->fileSize);
  if (!dir) return util::fail(dir.error());
  auto cd = readExact(fd, static_cast<size_t>(dir->size), dir->offset);
  if (!cd) return util::fail(cd.error());
  const std::string& b = *cd;

  // Every record the directory's size holds: the count of the end record is only checked
  // against them, as writers leave it wrapped or saturated past 65,535 entries.
  size_t p = 0;
  a->entries.reserve(static_cast<size_t>(dir->entries));
  while (p < b.size()) {
    if (b.size() - p < kCentralLen || le32(b.data() + p) != kCentralSig) return util::fail(ErrFormat);
    const char* h = b.data() + p;
    size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
    if (b.size() - p - kCentralLen < nameLen + extraLen + commentLen) return util::fail(ErrFormat);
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
    if (!applyZip64(e.centralExtra, e, offset) || offset > a->fileSize) return util::fail(ErrFormat);
    a->entries.push_back(std::move(e));
    a->offsets.push_back(offset);
    p += kCentralLen + nameLen + extraLen + commentLen;
  }
  // Fewer records than the end record counts: entries are missing.
  if (a->entries.size() < dir->entries) return util::fail(ErrFormat);
  a->directoryOffset = dir->offset;
  a->directorySize = dir->size;
  if (auto ok = placeEntries(*a); !ok) return util::fail(ok.error());
  return Reader(std::move(a));
}

const std::vector<Entry>& Reader::entries() const {
  static const std::vector<Entry> none;
  return archive_ ? archive_->entries : none;
}

util::Result<EntryReader> Reader::openEntry(size_t index) { return open(index, false); }
util::Result<EntryReader> Reader::openRaw(size_t index) { return open(index, true); }

util::Result<EntryReader> Reader::open(size_t index, bool raw) {
  if (!archive_ || archive_->closed) return util::fail(util::newError("zip reader is closed"));
  auto& a = *archive_;
  if (index >= a.entries.size())
    return util::fail(util::errorf("entry %d out of range (%d entries)", index, a.entries.size()));
  const Entry& e = a.entries[index];
  auto failed = [&](const std::string& why) {
    return util::fail(util::errorf("failed to open entry %q: %s", e.name, why));
  };
  if (!raw && (e.flags & 0x0001) != 0) return failed("it is encrypted");
  if (!raw && e.method != 0 && e.method != Z_DEFLATED)
    return failed(util::sprintf("compression method %d is not supported", e.method));

  auto head = readLocalHeader(a, index);
  if (!head) return failed(head.error().text());
  std::string extra = head->bytes.substr(kLocalLen + head->nameLen);
  if (!wellFormedExtra(extra)) return failed("the extra field of its local header is malformed");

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

util::Status Reader::close() {
  if (!archive_) return {};
  return archive_->release();
}

}  // namespace zip
