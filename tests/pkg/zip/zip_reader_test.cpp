/*
 * Checks the zip reader against archives built by the zip tool and by python3, entry by entry
 * against python's zipfile dump of the same file: central-directory fields, the local extra field,
 * and the raw and decompressed bytes. Other tests damage archives byte by byte: signatures,
 * announced sizes, extra fields, directory counts and records that overlap. Each must be refused
 * with a format error when the archive opens, or refused for that one entry when it is opened or
 * read, with the exact error text. Each test builds its files in its own TempDir. Readers are
 * opened through the machine OS layer, a layer that shows another file at a name, or a borrowed
 * descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "pkg/zip/zip.h"
#include "tests/pkg/zip/zip_fixture.h"
#include "tests/support/machine_os.h"
#include "tests/support/shown_files_os.h"

namespace {

using nlohmann::json;
using ziptest::TempDir;

// Builds the archive named by `kind` in dir and returns its path.
std::string makeArchive(const TempDir& dir, const std::string& kind) {
  // Four inputs: a compressible text, 200000 bytes of seeded noise, an empty file and a short
  // text. Tests compare read contents with a fresh noise(200000, 7), so the same seed must give
  // the same bytes.
  ziptest::writeFile(dir / "in/a.txt", std::string(20000, 'a') + "tail\n");
  ziptest::writeFile(dir / "in/bin/noise.bin", ziptest::noise(200000, 7));
  ziptest::writeFile(dir / "in/empty.txt", "");
  ziptest::writeFile(dir / "in/s.txt", "stored text\n");
  std::string out = dir / (kind + ".zip");
  // Entry names are taken relative to in/, so they read "a.txt", "bin/noise.bin" and so on; paths
  // are single-quoted for the shell.
  std::string cd = "cd '" + dir / "in" + "' && ";
  // Starts as success so that the python and big kinds, which run no shell command here, pass the
  // status check below.
  ziptest::CommandResult r{0, ""};
  if (kind == "zip-cli") {
    // Deflates recursively, which also adds a "bin/" directory entry, then appends s.txt stored
    // with -0: five entries, using methods 8 and 0.
    r = ziptest::run(cd + "zip -q -r '" + out + "' a.txt bin empty.txt && zip -q -0 '" + out + "' s.txt");
  } else if (kind == "zip64") {
    // -fz makes zip write Zip64 fields even though every file is small.
    r = ziptest::run(cd + "zip -q -fz -r '" + out + "' a.txt bin empty.txt s.txt");
  } else if (kind == "streamed") {
    // Written to a pipe, zip cannot seek back: sizes follow the data (flag bit 3).
    r = ziptest::run(cd + "zip -q - a.txt bin/noise.bin s.txt | cat > '" + out + "'");
  } else if (kind == "python") {
    // Four entries. Two share one name and both are kept; the second is stored and marked as made
    // on system 0. One carries a two-block extra field, and one has a UTF-8 name. The first sets
    // its own comment, attributes and date.
    json layout = {
        {"comment", ziptest::hex("archive comment")},
        {"entries",
         {{{"name", "Payload/A.app/Info.plist"},
           {"data", ziptest::hex("first")},
           {"comment", ziptest::hex("entry comment")},
           {"external_attr", 0x81a40000u},
           {"internal_attr", 1},
           {"date_time", {2001, 2, 3, 4, 5, 6}}},
          {{"name", "Payload/A.app/Info.plist"}, {"data", ziptest::hex("second")}, {"method", 0}, {"create_system", 0}},
          {{"name", "x/extra.bin"},
           {"data", ziptest::hex(ziptest::noise(70000, 3))},
           {"extra",
            "feca0400deadbeef"
            "0d0002004142"}},
          {{"name", "Payload/A.app/caf\xc3\xa9.txt"}, {"data", ziptest::hex("utf8 name")}}}}};
    ziptest::makeWithPython(layout, out);
  } else if (kind == "big") {
    ziptest::makeBig(out);
  }
  // A failed shell command throws with the tool's output, which ends the test.
  if (r.status != 0) throw std::runtime_error(kind + ": " + r.output);
  return out;
}

// Splits a DOS date-time, date in the high 16 bits, into python's order: year, month, day, hour,
// minute, second. For 2001-02-03 04:05:06 the fields hold 21, 2, 3, 4, 5 and 3, giving 21 + 1980,
// 2, 3, 4, 5 and 3 * 2 = 6, since DOS keeps seconds in 2-second units.
std::vector<unsigned> dateTime(uint32_t d) {
  return {(d >> 25) + 1980, (d >> 21) & 15, (d >> 16) & 31, (d >> 11) & 31, (d >> 5) & 63, (d & 31) * 2};
}

// Runs each test once for each archive kind that makeArchive builds.
class ZipReaderListing : public ::testing::TestWithParam<std::string> {};

// Entries are matched by index, so the reader must list them in the dump's order, duplicate names
// included.
TEST_P(ZipReaderListing, MatchesPythonCentralDirectory) {
  TempDir dir;
  std::string path = makeArchive(dir, GetParam());
  json want = ziptest::dump(path);
  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  const auto& got = r->entries();
  ASSERT_EQ(got.size(), want["entries"].size());
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& e = got[i];
    const auto& w = want["entries"][i];
    SCOPED_TRACE(e.name);
    // Names, comments and extras go through hex, so the JSON comparison is byte for byte whatever
    // their encoding.
    EXPECT_EQ(ziptest::hex(e.name), w["name"]);
    EXPECT_EQ(ziptest::hex(e.comment), w["comment"]);
    EXPECT_EQ(e.flags, w["flag"]);
    EXPECT_EQ(e.method, w["method"]);
    EXPECT_EQ(dateTime(e.dosDate), w["date_time"].get<std::vector<unsigned>>());
    EXPECT_EQ(e.crc32, w["crc"]);
    EXPECT_EQ(e.compressedSize, w["csize"]);
    EXPECT_EQ(e.uncompressedSize, w["usize"]);
    // The central record's extra field exactly as stored, Zip64 blocks included.
    EXPECT_EQ(ziptest::hex(e.centralExtra), w["extra"]);
    EXPECT_EQ(e.internalAttributes, w["internal_attr"]);
    EXPECT_EQ(e.externalAttributes, w["external_attr"]);
    EXPECT_EQ(e.versionMadeBy, w["version_made_by"]);
    EXPECT_EQ(e.versionNeeded, w["version_needed"]);
  }
}

// Opens each entry raw and decompressed in turn, with the dump as the expected result.
TEST_P(ZipReaderListing, OpensEveryEntryRawAndDecompressed) {
  TempDir dir;
  std::string path = makeArchive(dir, GetParam());
  json want = ziptest::dump(path);
  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  for (size_t i = 0; i < r->entries().size(); ++i) {
    const auto& w = want["entries"][i];
    SCOPED_TRACE(r->entries()[i].name);
    auto raw = r->openRaw(i);
    ASSERT_TRUE(raw) << raw.error().text();
    // Read from the local header when the entry is opened; it may differ from the central record's
    // extra.
    EXPECT_EQ(ziptest::hex(raw->localExtra()), w["local"]["extra"]);
    auto stored = raw->readAll();
    ASSERT_TRUE(stored) << stored.error().text();
    // A raw read yields the stored bytes, exactly as many as the compressed size.
    EXPECT_EQ(stored->size(), w["csize"].get<uint64_t>());

    auto plain = r->openEntry(i);
    ASSERT_TRUE(plain) << plain.error().text();
    auto content = plain->readAll();
    // Success must agree with python's: an entry python could not read must fail here as well.
    // Only the first 256 bytes are compared.
    EXPECT_EQ(content.has_value(), w["read"]["ok"].get<bool>());
    if (content) {
      EXPECT_EQ(ziptest::hex(content->substr(0, 256)), w["read"]["hex"]);
    }
  }
}

// The lambda turns '-' into '_', because gtest parameter names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Archives, ZipReaderListing, ::testing::Values("zip-cli", "zip64", "streamed", "python", "big"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Finds entries by name and compares whole contents. Names not in the map, such as "bin/", are
// skipped. Each found name is erased, so the map ends empty only if every file was read.
TEST(ZipReader, ReadsKnownContentStoredAndDeflated) {
  TempDir dir;
  std::string path = makeArchive(dir, "zip-cli");
  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  std::map<std::string, std::string> want = {
      {"a.txt", std::string(20000, 'a') + "tail\n"},
      {"bin/noise.bin", ziptest::noise(200000, 7)},
      {"empty.txt", ""},
      {"s.txt", "stored text\n"},
  };
  std::set<uint16_t> methods;
  for (size_t i = 0; i < r->entries().size(); ++i) {
    auto it = want.find(r->entries()[i].name);
    if (it == want.end()) continue;
    methods.insert(r->entries()[i].method);
    auto e = r->openEntry(i);
    ASSERT_TRUE(e) << e.error().text();
    auto content = e->readAll();
    ASSERT_TRUE(content) << content.error().text();
    EXPECT_EQ(*content, it->second) << it->first;
    want.erase(it);
  }
  EXPECT_TRUE(want.empty());
  // s.txt was stored and the rest deflated, so both methods must appear and no other.
  EXPECT_EQ(methods, (std::set<uint16_t>{0, 8}));
}

// fromFd borrows the descriptor. After close() and the reader's destruction at the end of the
// block, the descriptor must still read the archive's first byte, the 'P' of the local header
// signature.
TEST(ZipReader, OverBorrowedDescriptorLeavesItOpen) {
  TempDir dir;
  std::string path = makeArchive(dir, "python");
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    auto r = zip::Reader::fromFd(fd);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->entries().size(), 4u);
    ASSERT_TRUE(r->close());
  }
  char c;
  EXPECT_EQ(::pread(fd, &c, 1, 0), 1) << "the reader closed a descriptor it does not own";
  EXPECT_EQ(c, 'P');
  ::close(fd);
}

// Each of these must fail with ErrFormat: an HTML page, an empty file, the first half of a real
// archive (its end record cut off) and an archive whose last central record lost its signature.
TEST(ZipReader, NotAnArchiveFailsClearly) {
  TempDir dir;
  ziptest::writeFile(dir / "page.html", "<html><body>404 Not Found</body></html>\n");
  ziptest::writeFile(dir / "empty", "");
  const std::string archive = makeArchive(dir, "zip-cli");
  std::string good = ziptest::readFile(archive);
  ziptest::writeFile(dir / "cut.zip", good.substr(0, good.size() / 2));
  std::string corruptDir = good;
  corruptDir[corruptDir.rfind("PK\x01\x02")] = 'X';  // last central record's signature
  ziptest::writeFile(dir / "baddir.zip", corruptDir);

  for (std::string name : {"page.html", "empty", "cut.zip", "baddir.zip"}) {
    SCOPED_TRACE(name);
    auto r = zip::Reader::openFile(testsupport::machineOS(), dir / name);
    ASSERT_FALSE(r);
    EXPECT_TRUE(util::is(r.error(), zip::ErrFormat)) << r.error().text();
    EXPECT_NE(r.error().text().find("not a valid zip archive"), std::string::npos);
  }

  // A missing file is an OS error from opening, carrying its path and errno text, and not a format
  // error.
  auto missing = zip::Reader::openFile(testsupport::machineOS(), dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir / "missing.zip" + ": No such file or directory");
  EXPECT_FALSE(util::is(missing.error(), zip::ErrFormat));
  // The file is opened through the layer given: this one shows the archive at that name.
  testsupport::ShownFilesOS shown;
  // Maps the missing name to the zip-cli archive, whose five entries include "bin/".
  shown.shown = {{dir / "missing.zip", archive}};
  auto throughLayer = zip::Reader::openFile(shown, dir / "missing.zip");
  ASSERT_TRUE(throughLayer) << throughLayer.error().text();
  EXPECT_EQ(throughLayer->entries().size(), 5u);

  // Opening a directory read-only succeeds; reading from it gives EISDIR, which fromFd reports.
  // The descriptor is closed at once, since the result already holds the error text.
  int dfd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  auto onDir = zip::Reader::fromFd(dfd);
  ::close(dfd);
  ASSERT_FALSE(onDir);
  EXPECT_EQ(onDir.error().text(), "failed to read archive: Is a directory");
}

TEST(ZipReader, DecompressedReadChecksCrcButRawReadDoesNot) {
  TempDir dir;
  std::string path = dir / "crc.zip";
  // A stored entry puts "hello world" literally in the file, so changing its first byte to 'j'
  // leaves the recorded CRC of the old text.
  ziptest::makeWithPython({{"entries", {{{"name", "s.txt"}, {"method", 0}, {"data", ziptest::hex("hello world")}}}}},
                          path);
  std::string bytes = ziptest::readFile(path);
  bytes[bytes.find("hello world")] = 'j';
  ziptest::writeFile(path, bytes);

  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  auto plain = r->openEntry(0);
  ASSERT_TRUE(plain) << plain.error().text();
  auto content = plain->readAll();
  // The decompressed read checks the CRC once all data is in and fails; the raw read below hands
  // out the same bytes unchecked.
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().text(), "failed to read entry \"s.txt\": checksum mismatch");

  auto raw = r->openRaw(0);
  ASSERT_TRUE(raw) << raw.error().text();
  auto stored = raw->readAll();
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(*stored, "jello world");
}

TEST(ZipReader, EntriesReadInterleavedAndFailAfterClose) {
  TempDir dir;
  auto r = zip::Reader::openFile(testsupport::machineOS(), makeArchive(dir, "python"));
  ASSERT_TRUE(r) << r.error().text();

  // The python archive has four entries, so index 4 is the first out of range.
  auto out = r->openEntry(4);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "entry 4 out of range (4 entries)");

  // Three handles on one reader read the file in turn, and each must keep its own position. Entry
  // 2 must decompress to its source, and its raw pieces must add up to its compressed size.
  auto big = r->openEntry(2);
  auto raw = r->openRaw(2);
  auto small = r->openEntry(1);
  ASSERT_TRUE(big && raw && small);
  std::string a, b;
  char buf[1000];
  for (;;) {  // alternate reads on one descriptor
    auto n = big->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    a.append(buf, *n);
    auto m = raw->read(buf, 333);
    ASSERT_TRUE(m) << m.error().text();
    b.append(buf, *m);
  }
  EXPECT_EQ(a, ziptest::noise(70000, 3));
  // Raw reads of 333 bytes went on while the decompressed read lasted; readAll takes the rest.
  EXPECT_EQ(b.size() + raw->readAll()->size(), r->entries()[2].compressedSize);
  EXPECT_EQ(*small->readAll(), "second");

  // Opened before close, its later read fails with the entry's name in the text. Opening after
  // close fails without one.
  auto third = r->openEntry(3);
  ASSERT_TRUE(third);
  ASSERT_TRUE(r->close());
  auto afterClose = third->read(buf, sizeof buf);
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().text(), "failed to read entry \"Payload/A.app/caf\xc3\xa9.txt\": zip reader is closed");
  auto openAfterClose = r->openEntry(0);
  ASSERT_FALSE(openAfterClose);
  EXPECT_EQ(openAfterClose.error().text(), "zip reader is closed");
}

TEST(ZipReader, StopsAtTheAnnouncedSizeWhenTheDataGoesOn) {
  // Entries whose headers announce 100 bytes while their data holds far more: deflated
  // (1 MiB of zeros, a few KiB stored) and stored. Decompressed reads hand out at most the
  // announced bytes and fail as soon as more turn up; the raw read is bounded by the stored
  // size and stays as it was.
  TempDir dir;
  std::string path = dir / "b.zip";
  ziptest::makeWithPython({{"entries",
                            {{{"name", "bomb.plist"}, {"data", ziptest::hex(std::string(1 << 20, '\0'))}},
                             {{"name", "long.txt"}, {"method", 0}, {"data", ziptest::hex(std::string(5000, 's'))}}}}},
                          path);
  std::string bytes = ziptest::readFile(path);
  // Overwrites the 4-byte little-endian uncompressed size in every header named `name`: at offset
  // 24 of a central record (name at 46) and 22 of a local header (name at 30). For 100 the bytes
  // become 64 00 00 00, while the CRC and compressed size stay those of the full data.
  auto announce = [&](const std::string& name, uint32_t size) {
    for (const char* sig : {"PK\x01\x02", "PK\x03\x04"}) {
      const bool central = sig[2] == '\x01';
      // Each search resumes 4 bytes on, past the signature just found; a header whose name differs
      // is left alone.
      for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 4)) {
        const size_t nameAt = at + (central ? 46 : 30);
        if (bytes.compare(nameAt, name.size(), name) != 0) continue;
        const size_t field = at + (central ? 24 : 22);
        for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>((size >> (8 * i)) & 0xff);
      }
    }
  };
  announce("bomb.plist", 100);
  announce("long.txt", 100);
  ziptest::writeFile(path, bytes);

  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  for (size_t i = 0; i < 2; ++i) {
    const std::string name = r->entries()[i].name;
    SCOPED_TRACE(name);
    auto e = r->openEntry(i);
    ASSERT_TRUE(e) << e.error().text();
    size_t handedOut = 0;
    util::Error err;
    // A 64 KiB buffer asks for far more than 100 bytes at once, so the limit comes from the
    // reader, not the caller.
    char buf[64 * 1024];
    for (;;) {
      auto n = e->read(buf, sizeof buf);
      if (!n) {
        err = n.error();
        break;
      }
      if (*n == 0) break;
      handedOut += *n;
    }
    // Exactly the announced 100 bytes are handed out before the error.
    EXPECT_EQ(handedOut, 100u);
    ASSERT_TRUE(err) << "the data past the announced size went unnoticed";
    EXPECT_EQ(err.text(), "failed to read entry \"" + name + "\": its data goes on past the announced 100 bytes");
  }
  auto raw = r->openRaw(0);
  ASSERT_TRUE(raw);
  auto stored = raw->readAll();
  ASSERT_TRUE(stored) << stored.error().text();
  // The raw read goes by the compressed size, which the patch left alone.
  EXPECT_EQ(stored->size(), r->entries()[0].compressedSize);
}

TEST(ZipReader, DamagedEntryDataFailsWhenRead) {
  TempDir dir;
  std::string path = dir / "d.zip";
  ziptest::makeWithPython(
      {{"entries",
        {{{"name", "d.bin"}, {"data", ziptest::hex(ziptest::noise(5000, 1) + std::string(5000, 'z'))}},
         {{"name", "last.txt"}, {"method", 0}, {"data", ziptest::hex("last")}}}}},
      path);
  std::string good = ziptest::readFile(path);
  auto r0 = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r0);
  // "d.bin" is five bytes.
  uint64_t dataStart = 30 + 5;  // first local header: fixed part and name, no extra field
  uint64_t csize = r0->entries()[0].compressedSize;

  // Each case rewrites the file whole. `raw` picks openRaw, which fails at open on a bad local
  // header, over openEntry, whose read decompresses.
  struct Case {
    const char* name;
    std::string bytes;
    bool raw;
    std::string text;
  } cases[] = {
      {"garbage inside deflate data", good.substr(0, dataStart) + std::string(20, '\xff') + good.substr(dataStart + 20),
       false, "failed to read entry \"d.bin\": corrupt compressed data"},
      {"local header overwritten", "XXXX" + good.substr(4), true, "failed to open entry \"d.bin\": no local header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ziptest::writeFile(path, c.bytes);
    // Both damages leave the central directory intact, so the archive still opens; the failure
    // must come when entry 0 is opened or read.
    auto r = zip::Reader::openFile(testsupport::machineOS(), path);
    ASSERT_TRUE(r) << r.error().text();
    auto e = c.raw ? r->openRaw(0) : r->openEntry(0);
    util::Error err;
    if (!e) {
      err = e.error();
    } else if (auto all = e->readAll(); !all) {
      err = all.error();
    }
    ASSERT_TRUE(err) << "damage went unnoticed";
    EXPECT_EQ(err.text(), c.text);
  }
  // The 20 overwritten bytes lie inside d.bin's stored data only if it holds more than 20.
  EXPECT_GT(csize, 20u);
}

// The directory is read by its size: counts that a writer let wrap or saturate, or that
// say fewer entries than the directory holds, lose no entry.
TEST(ZipReader, ReadsEveryRecordOfTheDirectoryWhateverTheCountSays) {
  // Each case gives the entry count and how makeMany ends the directory: a Zip64 end record, a
  // 16-bit count wrapped past 65,535, a fixed count, or a count below the records present.
  struct Case {
    const char* what;
    size_t entries;
    std::string end;
  } cases[] = {
      {"100,005 entries with a Zip64 end record", 100005, "zip64"},
      {"70,000 entries, the count wrapped past 65,535 and no Zip64 record", 70000, "wrapped"},
      {"65,540 entries, the count saturated at 65,535 and no Zip64 record", 65540, "count=65535"},
      {"3 entries, the count says 1", 3, "count=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "many.zip";
    ziptest::makeMany(c.entries, path, c.end);
    auto r = zip::Reader::openFile(testsupport::machineOS(), path);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->entries().size(), c.entries);
    // First, middle and last: for 100005 entries, indices 0, 50002 and 100004. makeMany names
    // entry i "d/i.txt" and stores i in decimal.
    for (size_t i : {size_t{0}, c.entries / 2, c.entries - 1}) {
      EXPECT_EQ(r->entries()[i].name, "d/" + std::to_string(i) + ".txt");
      auto e = r->openEntry(i);
      ASSERT_TRUE(e) << e.error().text();
      auto content = e->readAll();
      ASSERT_TRUE(content) << content.error().text();
      EXPECT_EQ(*content, std::to_string(i));
    }
  }
}

// Archives whose entries cannot all be what their records say: refused when opened, or the
// entry when it is opened, never read with entries missing or bytes counted twice.
TEST(ZipReader, RefusesDirectoriesThatLoseOrShareEntries) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"the count says 5, the directory holds 3 records", [](auto& p) { ziptest::makeMany(3, p, "count=5"); }},
      {"200 records that point at one 1 MiB entry", [](auto& p) { ziptest::makeShared(200, p); }},
      {"two records that point at one entry", [](auto& p) { ziptest::makeShared(2, p); }},
      {"the last entry's data runs into the central directory", [](auto& p) { ziptest::makeMany(5, p, "into-dir"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "bad.zip";
    c.make(path);
    auto r = zip::Reader::openFile(testsupport::machineOS(), path);
    // The streamed message is evaluated only when the assertion fails, that is, when r holds a
    // reader.
    ASSERT_FALSE(r) << r->entries().size() << " entries read";
    EXPECT_TRUE(util::is(r.error(), zip::ErrFormat)) << r.error().text();
  }

  // A local header whose extra field pushes the entry's data over the next entry's header:
  // only the local header tells, so the entry is refused when it is opened.
  TempDir dir;
  const std::string path = dir / "shifted.zip";
  ziptest::makeMany(3, path, "zip64");
  std::string bytes = ziptest::readFile(path);
  // Byte 28 is the low byte of the first local header's extra length. The sizes stay as they were,
  // so the data now ends 2 bytes into the next local header.
  bytes[28] = 2;  // d/0.txt: extra length 2, the data then starts 2 bytes later
  ziptest::writeFile(path, bytes);
  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  for (bool raw : {true, false}) {
    auto e = raw ? r->openRaw(0) : r->openEntry(0);
    ASSERT_FALSE(e) << "the entry's stored bytes overlap the next entry";
    EXPECT_EQ(e.error().text(), "failed to open entry \"d/0.txt\": its data runs into the next entry");
  }
  // Only entry 0 is refused; entry 1 still opens.
  EXPECT_TRUE(r->openRaw(1)) << "the other entries stay readable";
}

// An extra block whose announced size runs past the end of its extra field, or a Zip64 block
// without the value that a saturated field of its record needs, is a format error: strict
// readers refuse such an archive, so it is refused here as well rather than copied on.
TEST(ZipReader, RefusesMalformedExtraFields) {
  // a.txt carries the extra under test in both of its headers; b.txt has none and serves as a
  // control.
  auto layout = [](const std::string& extra) {
    return json{{"entries",
                 {{{"name", "a.txt"}, {"data", ziptest::hex("first")}, {"method", 0}, {"extra", extra}},
                  {{"name", "b.txt"}, {"data", ziptest::hex("second")}, {"method", 0}}}}};
  };
  // The central record of a.txt: the second "PK\1\2"-signed record is b.txt's.
  auto central = [](const std::string& bytes) { return bytes.find(std::string("PK\x01\x02", 4)); };
  struct Case {
    const char* what;
    std::string extra;
    std::function<void(std::string& bytes)> patch;
  };
  // The first two are malformed as written. The last two are patched after writing: a.txt's
  // central uncompressed size set to 0xffffffff while its Zip64 block is empty, or its central
  // block's size raised to 200 (0xc8) while the local copy stays whole.
  const Case refused[] = {
      {"a Zip64 block announcing 200 bytes with 8 present", "0100c800" + std::string(16, '0'), nullptr},
      {"another block announcing more than is there", "fecac800deadbeef", nullptr},
      {"a Zip64 block without the size its record saturates", "01000000feca0400deadbeef",
       [&](std::string& bytes) {
         const size_t at = central(bytes) + 24;  // uncompressed size
         for (size_t i = 0; i < 4; ++i) bytes[at + i] = '\xff';
       }},
      {"a central block announcing 200 bytes, the local one whole", "feca0400deadbeef",
       [&](std::string& bytes) { bytes[central(bytes) + 46 + 5 + 2] = '\xc8'; }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "bad.zip";
    ziptest::makeWithPython(layout(c.extra), path);
    if (c.patch) {
      std::string bytes = ziptest::readFile(path);
      c.patch(bytes);
      ziptest::writeFile(path, bytes);
    }
    auto r = zip::Reader::openFile(testsupport::machineOS(), path);
    // ADD_FAILURE rather than ASSERT, so that the remaining cases still run.
    if (r) {
      ADD_FAILURE() << "the archive was opened";
      continue;
    }
    EXPECT_TRUE(util::is(r.error(), zip::ErrFormat)) << r.error().text();
  }

  // Only the local header's block runs past its field: the entry is refused when it is
  // opened, raw or decompressed, and the other entries stay readable.
  TempDir dir;
  const std::string path = dir / "local.zip";
  ziptest::makeWithPython(layout("feca0400deadbeef"), path);
  // The local header's fixed part is 30 bytes and "a.txt" is 5, so offset 37 is the low byte of
  // the first block's size, after its 2-byte id.
  std::string bytes = ziptest::readFile(path);
  bytes[30 + 5 + 2] = '\xc8';  // a.txt's local block now announces 200 bytes
  ziptest::writeFile(path, bytes);
  auto r = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(r) << r.error().text();
  for (bool raw : {true, false}) {
    auto e = raw ? r->openRaw(0) : r->openEntry(0);
    if (e) {
      ADD_FAILURE() << "the local extra field was accepted";
      continue;
    }
    EXPECT_EQ(e.error().text(), "failed to open entry \"a.txt\": the extra field of its local header is malformed");
  }
  EXPECT_TRUE(r->openRaw(1));

  // Well-formed blocks, and fewer than four bytes after the last one (padding), are read.
  ziptest::writeFile(path, "");
  // A Zip64 block of 8 zero bytes, an empty block, then 2 leftover bytes. That is fewer than a
  // block header, so they are taken as padding.
  ziptest::makeWithPython(layout("010008000000000000000000feca00000000"), path);
  auto padded = zip::Reader::openFile(testsupport::machineOS(), path);
  ASSERT_TRUE(padded) << padded.error().text();
  EXPECT_TRUE(padded->openEntry(0));
}

}  // namespace
