// ZIP archives: a reader that lists entries in central-directory order and opens their
// bytes (decompressed or as stored), and a writer that copies entries raw from a reader
// and appends new deflated entries, into a new archive or to an existing one in place.
//
// Both work on a file descriptor through positioned reads and writes, so a caller can
// open the file itself with the flags and mode it needs. The archive fills the file from
// offset 0. Entry bytes are streamed in small chunks or copied file to file; nothing holds
// a whole entry in memory unless the caller asks for it (EntryReader::readAll).
//
// The reader is our own (central directory, Zip64 records, local headers, inflate with
// zlib): minizip 1.1's reader misreads Zip64 sizes and offsets on 64-bit systems. The
// writer is minizip's, but for the end records (minizip 1.1 writes no Zip64 end record for
// more than 65,535 entries below 4 GiB) and the records an append keeps.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace zip {

// The file is not a ZIP archive (or its central directory cannot be read).
extern const util::Error ErrFormat;

// One entry as the central directory records it.
struct Entry {
  std::string name;
  std::string comment;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;   // 0 stored, 8 deflated
  uint32_t dosDate = 0;  // DOS date in the high 16 bits, DOS time in the low 16 bits
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  std::string centralExtra;  // extra field of the central directory record, as stored
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
};

class Reader;

// The bytes of one open entry: decompressed (CRC-32 checked at the end) or as stored.
// Several entries of one Reader may be open at once.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  const Entry& entry() const { return entry_; }
  // Extra field of the entry's local header, as stored.
  const std::string& localExtra() const { return localExtra_; }
  bool raw() const { return raw_; }

  // Reads up to size bytes; 0 at the end of the entry. Never hands out more than the size
  // the central directory announces: data that goes on past it fails as soon as the first
  // byte too many turns up. Data that ends before that size, or decompressed bytes whose
  // CRC-32 does not match, fail at the end.
  util::Result<size_t> read(char* buf, size_t size);
  // Reads what is left of the entry into memory.
  util::Result<std::string> readAll();

  // The open archive that the Reader and its entry readers share (opaque).
  struct Archive;

 private:
  friend class Reader;
  friend class Writer;  // copies a raw entry's stored bytes file to file
  struct Cursor;
  EntryReader(std::shared_ptr<Archive> archive, Entry entry, std::string localExtra, bool raw,
              std::unique_ptr<Cursor> cursor);

  std::shared_ptr<Archive> archive_;
  Entry entry_;
  std::string localExtra_;
  bool raw_ = false;
  std::unique_ptr<Cursor> cursor_;
};

class Reader {
 public:
  // Opens the file read-only through os and reads its central directory; the reader owns
  // the file.
  // Every record that the directory's size holds is read (the end record's count, which
  // writers leave wrapped or saturated past 65,535 entries, is only a lower bound; the Zip64
  // end record's is used when there is one). ErrFormat for fewer records than counted, and
  // for entries whose stored bytes overlap one another or the central directory (one entry
  // listed many times over), and for a central record whose extra field holds a block that
  // runs past the field's end or a Zip64 block without a value that a saturated field of the
  // record needs; an overlap or such a block that only the entry's local header shows fails
  // when that entry is opened.
  static util::Result<Reader> openFile(util::OperatingSystem& os, const std::string& path);
  // Reads the archive on an open, readable and seekable descriptor, which stays the
  // caller's: it is not closed by the reader and must outlive it.
  static util::Result<Reader> fromFd(int fd);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // Every entry in central-directory order; duplicate names are kept.
  const std::vector<Entry>& entries() const;

  // Opens entry `index` for its decompressed bytes (stored or deflated entries).
  util::Result<EntryReader> openEntry(size_t index);
  // Opens entry `index` for its stored (compressed) bytes, as Writer::createRaw needs.
  util::Result<EntryReader> openRaw(size_t index);

  // For an archive whose file is about to be replaced: a Writer that copies its raw
  // entries then has the kernel drop each copied range from the page cache as it goes, so
  // that the copy reuses that memory instead of holding the file twice. Meant for a file
  // already on disk: pages not yet written are not dropped, and the advice starts writing
  // them.
  void dropPagesOnceCopied();

  // Releases the archive (and closes the file when the reader owns it); entry readers
  // still open fail from then on. Idempotent.
  util::Status close();

 private:
  friend class Writer;  // appends to the archive (Writer::appendingTo)
  explicit Reader(std::shared_ptr<EntryReader::Archive> archive);
  util::Result<EntryReader> open(size_t index, bool raw);

  std::shared_ptr<EntryReader::Archive> archive_;
};

class Writer {
 public:
  // Writes an archive through an open, writable and seekable descriptor from offset 0.
  // The descriptor stays the caller's; finish() and the destructor never close it.
  static util::Result<Writer> onFd(int fd);
  // Adds entries to the archive that `reader` reads, in its own file, which the reader's
  // descriptor must have open for reading and writing: the new entries are written where
  // the central directory starts, and finish() writes that directory again, its records as
  // they were, followed by those of the new entries and the end records. The archive's
  // entries and their local headers are not touched; its comment is dropped. The reader
  // may be closed once this returns. Until finish() succeeds the file is no archive: meant
  // for a file that nobody else sees meanwhile (a download not yet in place). An entry that
  // `keep` refuses (with it given) is left out of the directory: the finished archive no
  // longer lists it, and its local header and bytes stay in the file, where no record
  // points.
  static util::Result<Writer> appendingTo(const Reader& reader,
                                          const std::function<bool(const Entry&)>& keep = nullptr);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  // Without finish(), nothing more is written: the archive stays unfinished.
  ~Writer();

  // Starts an entry that receives `source`'s stored bytes unchanged, with a copy of its
  // header: name, comment, version made by, flags (the data-descriptor bit cleared: the
  // sizes go into the headers), method, DOS date and time, CRC-32, sizes, local and
  // central extra fields (without their Zip64 blocks, which are rewritten from the sizes)
  // and attributes. "Version needed" becomes 20 (45 with Zip64). `source` must have been
  // opened with Reader::openRaw. What checkRawCopy refuses is refused before anything is
  // written.
  util::Status createRaw(const EntryReader& source);
  // Starts a new deflated entry with only a name: zero date and time, no extra field,
  // no comment, no attributes. Its content must stay below 4 GiB. What checkEntryName
  // refuses is refused before anything is written.
  util::Status create(const std::string& name);
  // Appends bytes to the current entry (stored bytes for a raw entry).
  util::Status write(std::string_view data);
  // Appends everything left in `source` to the current entry, chunk by chunk. A raw
  // entry takes a raw source, a new entry a decompressed one.
  //
  // The stored bytes of a raw entry below 4 GiB are held back instead, and copied from
  // file to file in one go with those of the raw entries that follow them in the source:
  // where an entry's local header comes out as the source stores it, the header is part of
  // that copy too, so a run of such entries is one contiguous range of the source and
  // costs one copy (copy_file_range in the kernel when possible, else large reads and
  // writes). The run is copied when an entry does not continue it, and by flush(),
  // create(), write() and finish(); that call reports a failed copy, naming the entry whose
  // bytes it met, and the writer fails from then on. The source's Reader must stay open
  // until then.
  util::Status writeFrom(EntryReader& source);
  // Copies what writeFrom holds back (see there).
  util::Status flush();

  // Closes the current entry, writes the central directory and cuts the file at the
  // archive's end, so no bytes of an earlier, longer file stay behind it.
  util::Status finish();

 private:
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  static util::Result<Writer> start(int fd, uint64_t at, std::string kept, uint64_t keptCount);
  util::Status closeCurrent();
  std::optional<util::Status> copyRawDirect(EntryReader& source);
  util::Status flushRun();

  std::unique_ptr<Impl> impl_;
};

// Whether Writer::create can start an entry of that name: a NUL byte would cut it, and its
// header holds at most 65,535 bytes of it. Failures: "entry %q: a name with a NUL byte cannot
// be written", "an entry name of %d bytes cannot be written" (create's own).
util::Status checkEntryName(const std::string& name);

// Whether Writer::createRaw can copy the entry: stored and deflated are the only methods
// minizip writes, and a name or comment with a NUL byte would be cut. Failures: "entry %q: a
// name or comment with a NUL byte cannot be written", "entry %q: compression method %d
// cannot be copied" (createRaw's own).
util::Status checkRawCopy(const Entry& entry);

// The extra field without its Zip64 blocks (header id 0x0001). Bytes after a block
// whose length runs past the end are kept as they are.
std::string stripZip64Extra(std::string_view extra);

}  // namespace zip
