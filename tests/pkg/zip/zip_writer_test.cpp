/*
 * Checks the zip writer by copying every entry of a source archive raw into a new file and
 * appending new deflated entries. The result is checked against python's dump, unzip and this
 * project's reader. Sources come from the zip tool, python3 layouts, reordered directories and
 * headers announcing 5 GiB. Copies made from whole runs by writeFrom must match a chunked write()
 * copy byte for byte, whether or not the source's pages are dropped and whether or not the source
 * lies on another file system. Further tests cover many entries, old file tails, descriptor
 * checks, write failures, misuse, failures inside a pending run, and stripZip64Extra.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "pkg/zip/zip.h"
#include "tests/pkg/zip/zip_fixture.h"
#include "tests/support/machine_os.h"

namespace {

using nlohmann::json;
using ziptest::TempDir;

// Two hex digits per byte, so "cafe" gives 0xca 0xfe; an odd trailing digit is dropped.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Lets extras compare apart from Zip64 blocks: the dump's hex goes back to bytes, Zip64 blocks are
// removed, then it becomes hex again.
std::string strippedHex(const json& hexExtra) {
  return ziptest::hex(zip::stripZip64Extra(unhex(hexExtra.get<std::string>())));
}

// Sources built like the reader tests do (zip, zip -fz, zip to a pipe, python3, and headers
// announcing 5 GiB with a zero DOS date).
std::string makeSource(const TempDir& dir, const std::string& kind) {
  // Three files: a compressible plist, 300000 bytes of noise and an empty one.
  ziptest::writeFile(dir / "in/Payload/Foo.app/Info.plist", std::string(5000, 'p'));
  ziptest::writeFile(dir / "in/Payload/Foo.app/Foo", ziptest::noise(300000, 11));
  ziptest::writeFile(dir / "in/Payload/Foo.app/empty", "");
  std::string out = dir / ("src-" + kind + ".zip");
  std::string cd = "cd '" + dir / "in" + "' && ";
  ziptest::CommandResult r{0, ""};
  if (kind == "zip-cli") {
    // touch gives Foo a fixed modification time, so its DOS date is known. The second zip call
    // adds Info.plist again with -0, which stores it.
    r = ziptest::run(cd + "touch -d '2019-03-04 05:06:08' Payload/Foo.app/Foo && zip -q -r '" + out +
                     "' Payload && zip -q -0 '" + out + "' Payload/Foo.app/Info.plist");
  } else if (kind == "zip64") {
    r = ziptest::run(cd + "zip -q -fz -r '" + out + "' Payload");
  } else if (kind == "streamed") {
    r = ziptest::run(cd + "zip -q -r - Payload | cat > '" + out + "'");
  } else if (kind == "python") {
    // Three entries: a date late in DOS's range with even seconds, since DOS keeps 2-second units;
    // a second entry of the same name, stored; and one with a two-block extra field.
    json layout = {
        {"comment", ziptest::hex("archive comment")},
        {"entries",
         {{{"name", "iTunesMetadata.plist"},
           {"data", ziptest::hex("old metadata")},
           {"comment", ziptest::hex("kept comment")},
           {"external_attr", 0x81ed0000u},
           {"internal_attr", 1},
           {"date_time", {2030, 12, 31, 23, 59, 58}}},
          {{"name", "iTunesMetadata.plist"}, {"data", ziptest::hex("again")}, {"method", 0}, {"create_system", 0}},
          {{"name", "x/extra.bin"},
           {"data", ziptest::hex(ziptest::noise(70000, 3))},
           {"extra", "feca0400deadbeef0d0002004142"}}}}};
    ziptest::makeWithPython(layout, out);
  } else if (kind == "reordered") {
    // The central directory lists the entries in another order than their data, and one
    // local header holds a Zip64 block that the copy drops: runs of unchanged entries
    // start and end where the source's order breaks, not only where a header changes.
    json layout = {{"central_order", {2, 0, 1, 3}},
                   {"entries",
                    {{{"name", "a.bin"}, {"data", ziptest::hex(ziptest::noise(3000, 4))}, {"method", 0}},
                     {{"name", "b.txt"}, {"data", ziptest::hex(std::string(20000, 'b'))}},
                     {{"name", "c.bin"},
                      {"data", ziptest::hex(ziptest::noise(4000, 5))},
                      {"method", 0},
                      {"extra", "010008000000000000000000cafe0100ab"}},
                     {{"name", "d.bin"}, {"data", ziptest::hex(ziptest::noise(5000, 6))}}}}};
    // central_order lists entry 2 first, then 0, 1 and 3, while the data lies in order 0 to 3.
    ziptest::makeWithPython(layout, out);
  } else if (kind == "big") {
    ziptest::makeBig(out);
  }
  if (r.status != 0) throw std::runtime_error(kind + ": " + r.output);
  return out;
}

// Copies every entry of src raw into the descriptor, then appends the new entries. With
// `chunked`, the stored bytes go through write() in small pieces: minizip's own raw copy,
// which writeFrom's copy of whole runs must match byte for byte.
util::Status rewrite(const std::string& src, int fd, const std::vector<std::pair<std::string, std::string>>& added,
                     bool chunked = false, bool dropSource = false) {
  // The reader stays open until after finish, since a run taken by writeFrom may be copied only by
  // a later writer call, which still reads the source.
  auto r = zip::Reader::openFile(testsupport::machineOS(), src);
  if (!r) return util::fail(r.error());
  // Set before any entry is taken, so each copy may drop the source's pages once it has copied
  // them.
  if (dropSource) r->dropPagesOnceCopied();
  auto w = zip::Writer::onFd(fd);
  if (!w) return util::fail(w.error());
  for (size_t i = 0; i < r->entries().size(); ++i) {
    auto raw = r->openRaw(i);
    if (!raw) return util::fail(raw.error());
    // createRaw takes the entry's headers from the raw handle. Its stored bytes follow through
    // writeFrom, or through the 4096-byte read and write loop when chunked.
    if (auto ok = w->createRaw(*raw); !ok) return ok;
    if (!chunked) {
      if (auto ok = w->writeFrom(*raw); !ok) return ok;
      continue;
    }
    char buf[4096];
    for (;;) {
      auto n = raw->read(buf, sizeof buf);
      if (!n) return util::fail(n.error());
      if (*n == 0) break;
      if (auto ok = w->write(std::string_view(buf, *n)); !ok) return ok;
    }
  }
  // New entries come after all the copied ones, through create and write.
  for (const auto& [name, data] : added) {
    if (auto ok = w->create(name); !ok) return ok;
    if (auto ok = w->write(data); !ok) return ok;
  }
  if (auto ok = w->finish(); !ok) return ok;
  return r->close();
}

class ZipRawCopy : public ::testing::TestWithParam<std::string> {};

TEST_P(ZipRawCopy, KeepsEveryEntryAndAppendsNewOnesLast) {
  TempDir dir;
  std::string src = makeSource(dir, GetParam());
  std::string dst = dir / "out.ipa";
  std::string metadata = "bplist00" + ziptest::noise(3000, 5);
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto ok = rewrite(src, fd, {{"iTunesMetadata.plist", metadata}, {"Payload/Foo.app/SC_Info/Foo.sinf", "sinf"}});
  ASSERT_EQ(::close(fd), 0);
  ASSERT_TRUE(ok) << ok.error().text();

  json in = ziptest::dump(src)["entries"];
  json out = ziptest::dump(dst)["entries"];
  ASSERT_EQ(out.size(), in.size() + 2);
  for (size_t i = 0; i < in.size(); ++i) {
    const json& s = in[i];
    const json& o = out[i];
    SCOPED_TRACE(unhex(s["name"]));
    EXPECT_EQ(o["name"], s["name"]);
    EXPECT_EQ(o["comment"], s["comment"]);
    // Bit 3 (value 8), sizes following the data, is cleared in the copy, whose headers carry the
    // sizes; the streamed source sets it.
    EXPECT_EQ(o["flag"], s["flag"].get<int>() & ~8);
    EXPECT_EQ(o["method"], s["method"]);
    EXPECT_EQ(o["date_time"], s["date_time"]);
    EXPECT_EQ(o["local"]["date"], s["local"]["date"]);
    EXPECT_EQ(o["local"]["time"], s["local"]["time"]);
    EXPECT_EQ(o["crc"], s["crc"]);
    EXPECT_EQ(o["csize"], s["csize"]);
    EXPECT_EQ(o["usize"], s["usize"]);
    EXPECT_EQ(o["internal_attr"], s["internal_attr"]);
    EXPECT_EQ(o["external_attr"], s["external_attr"]);
    EXPECT_EQ(o["version_made_by"], s["version_made_by"]);
    // Equal digests of the stored bytes mean the raw copy changed none of them.
    EXPECT_EQ(o["stored_sha256"], s["stored_sha256"]) << "stored bytes differ";
    EXPECT_EQ(o["read"], s["read"]);
    // The extra fields stay as they were apart from Zip64 blocks, which the writer adds
    // back only for what needs them.
    EXPECT_EQ(strippedHex(o["extra"]), strippedHex(s["extra"]));
    EXPECT_EQ(strippedHex(o["local"]["extra"]), strippedHex(s["local"]["extra"]));
    // At 0xffffffff or more, a 32-bit size field cannot hold the value and a Zip64 block is
    // needed. Below that, the copy must carry no Zip64 block in either header, and its local sizes
    // must be the real ones.
    bool large = s["usize"].get<uint64_t>() >= 0xffffffffu || s["csize"].get<uint64_t>() >= 0xffffffffu;
    if (!large) {
      EXPECT_EQ(o["extra"], strippedHex(s["extra"]));
      EXPECT_EQ(o["local"]["extra"], strippedHex(s["local"]["extra"]));
      EXPECT_EQ(o["local"]["csize"], s["csize"]);
      EXPECT_EQ(o["local"]["usize"], s["usize"]);
    } else {
      // A Zip64 header (id 1) with 16 bytes of data, room for both 8-byte sizes.
      EXPECT_NE(o["local"]["extra"].get<std::string>().find("01001000"), std::string::npos)
          << "a 5 GiB entry needs a Zip64 block in its local header";
    }
    EXPECT_EQ(o["local"]["crc"], s["crc"]);
    EXPECT_EQ(o["local"]["flag"], o["flag"]);
  }

  const std::vector<std::pair<std::string, std::string>> added = {{"iTunesMetadata.plist", metadata},
                                                                  {"Payload/Foo.app/SC_Info/Foo.sinf", "sinf"}};
  // Added entries must be deflated, with no flags, comment or extras, a zero DOS date and time,
  // zero external attributes, and readable content.
  for (size_t k = 0; k < added.size(); ++k) {
    const json& o = out[in.size() + k];
    SCOPED_TRACE(added[k].first);
    EXPECT_EQ(o["name"], ziptest::hex(added[k].first));
    EXPECT_EQ(o["method"], 8);
    EXPECT_EQ(o["flag"], 0);
    EXPECT_EQ(o["comment"], "");
    EXPECT_EQ(o["extra"], "");
    EXPECT_EQ(o["local"]["extra"], "");
    EXPECT_EQ(o["local"]["date"], 0);
    EXPECT_EQ(o["local"]["time"], 0);
    EXPECT_EQ(o["external_attr"], 0);
    ASSERT_TRUE(o["read"]["ok"].get<bool>()) << o["read"];
    EXPECT_EQ(o["read"]["hex"], ziptest::hex(added[k].second.substr(0, 256)));
  }

  // unzip -tq tests every entry's data; the big source's entry has headers only.
  if (GetParam() != "big") {  // the 5 GiB entry is headers only
    auto t = ziptest::run("unzip -tq '" + dst + "'");
    EXPECT_EQ(t.status, 0) << t.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ZipRawCopy,
                         ::testing::Values("zip-cli", "zip64", "streamed", "python", "reordered", "big"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// Entries whose local header comes out as stored are copied in runs with their headers;
// the others get minizip's header and join the run with their stored bytes only. Either
// way the archive is the one minizip writes when it copies every byte itself.
TEST_P(ZipRawCopy, RunsComeOutAsMinizipsOwnCopy) {
  TempDir dir;
  std::string src = makeSource(dir, GetParam());
  const std::vector<std::pair<std::string, std::string>> added = {{"iTunesMetadata.plist", "bplist00"}};
  // out[0] is copied by writeFrom, out[1] by 4096-byte writes.
  std::string out[2] = {dir / "runs.zip", dir / "chunks.zip"};
  for (int chunked = 0; chunked < 2; ++chunked) {
    int fd = ::open(out[chunked].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto ok = rewrite(src, fd, added, chunked == 1);
    ::close(fd);
    ASSERT_TRUE(ok) << ok.error().text();
  }
  const std::string runs = ziptest::readFile(out[0]), chunks = ziptest::readFile(out[1]);
  ASSERT_EQ(runs.size(), chunks.size());
  // On a mismatch, the message gives the offset of the first differing byte.
  EXPECT_TRUE(runs == chunks) << "the archives differ from byte "
                              << std::mismatch(runs.begin(), runs.end(), chunks.begin()).first - runs.begin();

  // Info-ZIP's stored entries say "version needed 10" (minizip writes 20) and its deflated
  // ones come out as stored: that source mixes both kinds, in turn.
  if (GetParam() == "zip-cli") {
    json in = ziptest::dump(src)["entries"], copied = ziptest::dump(out[0])["entries"];
    // 'u' where a copied local header equals the source's, 'c' where it changed. Both "uc" and
    // "cu" must occur, so runs start and end between such entries.
    std::string kinds;
    for (size_t i = 0; i < in.size(); ++i) kinds += in[i]["local"] == copied[i]["local"] ? 'u' : 'c';
    EXPECT_NE(kinds.find("uc"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("cu"), std::string::npos) << kinds;
  }
}

// Reads the copy with this reader. Source entries must keep comment, date, CRC, central extra and
// maker version and decompress to the same bytes. The added entry comes last with date 0.
TEST(ZipRawCopy, OurReaderSeesTheCopiedHeaders) {
  TempDir dir;
  std::string src = makeSource(dir, "python");
  std::string dst = dir / "out.zip";
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto ok = rewrite(src, fd, {{"iTunesMetadata.plist", "new"}});
  ::close(fd);
  ASSERT_TRUE(ok) << ok.error().text();

  auto a = zip::Reader::openFile(testsupport::machineOS(), src);
  auto b = zip::Reader::openFile(testsupport::machineOS(), dst);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->entries().size(), a->entries().size() + 1);
  std::vector<std::string> names;
  for (const auto& e : b->entries()) names.push_back(e.name);
  // Duplicate names stay in source order, before the new entry.
  EXPECT_EQ(names, (std::vector<std::string>{"iTunesMetadata.plist", "iTunesMetadata.plist", "x/extra.bin",
                                             "iTunesMetadata.plist"}));
  for (size_t i = 0; i < a->entries().size(); ++i) {
    const auto& x = a->entries()[i];
    const auto& y = b->entries()[i];
    EXPECT_EQ(y.comment, x.comment);
    EXPECT_EQ(y.dosDate, x.dosDate);
    EXPECT_EQ(y.crc32, x.crc32);
    EXPECT_EQ(y.centralExtra, x.centralExtra);
    EXPECT_EQ(y.versionMadeBy, x.versionMadeBy);
    auto content = b->openEntry(i);
    ASSERT_TRUE(content);
    auto want = a->openEntry(i);
    ASSERT_TRUE(want);
    auto wantBytes = want->readAll();
    auto gotBytes = b->openEntry(i)->readAll();
    ASSERT_TRUE(wantBytes && gotBytes);
    EXPECT_EQ(*gotBytes, *wantBytes);
  }
  auto last = b->openEntry(3);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->entry().dosDate, 0u);
  EXPECT_EQ(*last->readAll(), "new");
}

// The share of the file's pages that are in the page cache.
double cachedShare(const std::string& path) {
  // Maps the file and asks mincore for one byte per page, whose low bit is set when that page is
  // resident. The result is the resident fraction, or -1 on any failure, an empty file included,
  // since a zero-length mmap fails.
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  struct stat st {};
  ::fstat(fd, &st);
  const size_t size = static_cast<size_t>(st.st_size), page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  // Pages are rounded up: 5000 bytes with 4096-byte pages take 2.
  std::vector<unsigned char> in((size + page - 1) / page);
  const bool ok = ::mincore(map, size, in.data()) == 0;
  ::munmap(map, size);
  if (!ok) return -1;
  return static_cast<double>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) / in.size();
}

// A source about to be replaced is copied in several calls over a run of 20 MiB, each
// dropping what it copied: the archive is the same, and the source's pages leave the cache.
TEST(ZipRawCopy, ASourceDroppedOnceCopiedGivesTheSameArchiveAndLeavesTheCache) {
  TempDir dir;
  ziptest::writeFile(dir / "in/Payload/Big.app/Big", ziptest::noise(20 << 20, 5));
  ziptest::writeFile(dir / "in/Payload/Big.app/Info.plist", std::string(3000, 'p'));
  const std::string src = dir / "src.zip";
  // -0 stores Big's 20 MiB as is, so it is copied as one long stored run.
  ASSERT_EQ(ziptest::run("cd '" + dir / "in" + "' && zip -q -0 -r '" + src + "' Payload").status, 0);
  {
    int fd = ::open(src.c_str(), O_RDONLY);  // on disk, so that its pages can be dropped
    ASSERT_GE(fd, 0);
    // fsync leaves no dirty page, and dirty pages could not leave the cache.
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
  std::string out[2] = {dir / "kept.zip", dir / "dropped.zip"};
  double cached[2] = {0, 0};
  for (int drop = 0; drop < 2; ++drop) {
    (void)ziptest::readFile(src);  // all of it cached
    int fd = ::open(out[drop].c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // drop == 1 sets dropSource, so only the second copy asks for pages to be dropped.
    auto ok = rewrite(src, fd, {{"iTunesMetadata.plist", "bplist00"}}, false, drop == 1);
    ::close(fd);
    ASSERT_TRUE(ok) << ok.error().text();
    // Measured after the writer finished and the reader closed.
    cached[drop] = cachedShare(src);
  }
  EXPECT_TRUE(ziptest::readFile(out[0]) == ziptest::readFile(out[1]));

  struct statfs fs {};
  ASSERT_EQ(::statfs(src.c_str(), &fs), 0);
  if (fs.f_type == 0x01021994) GTEST_SKIP() << "tmpfs keeps its pages whatever the advice";  // TMPFS_MAGIC
  // Without dropping, over 90% of the source stays cached; with it, under 10%.
  EXPECT_GT(cached[0], 0.9);
  EXPECT_LT(cached[1], 0.1);
}

// Past 65,534 entries the counts go into a Zip64 end record, whatever the archive's size,
// so that other readers find every entry.
TEST(ZipWriter, MoreThan65534EntriesAreAllListed) {
  TempDir dir;
  const std::string src = dir / "many.zip", dst = dir / "out.zip";
  const size_t count = 100005;
  // The default end, "zip64", gives the source a Zip64 end record.
  ziptest::makeMany(count, src);
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto ok = rewrite(src, fd, {{"iTunesMetadata.plist", "bplist00"}});
  ::close(fd);
  ASSERT_TRUE(ok) << ok.error().text();

  // python prints the count, the last two names and the second-to-last entry's content; 100005
  // copied entries plus one added make 100006.
  auto python = ziptest::run(std::string("'") + PYTHON3 +
                             "' -c 'import sys, zipfile\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "names = z.namelist()\n"
                             "print(len(names), names[-2], names[-1], z.read(names[-2]))' '" +
                             dst + "'");
  EXPECT_EQ(python.output, "100006 d/100004.txt iTunesMetadata.plist b'100004'\n");
  // unzip's summary line must count every file as well.
  auto listed = ziptest::run("unzip -l '" + dst + "' | tail -n 1");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find(" 100006 files"), std::string::npos) << listed.output;
  auto r = zip::Reader::openFile(testsupport::machineOS(), dst);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->entries().size(), count + 1);
}

// Between file systems the stored bytes cannot go file to file in the kernel; they are read
// and written instead, and the archive is the same. /dev/shm is tmpfs, the temporary
// directory is not.
TEST(ZipRawCopy, FromAnotherFileSystemGivesTheSameArchive) {
  TempDir dir;
  // Named by process id, so runs in parallel do not share one directory.
  const std::string shm = "/dev/shm/wct-zip-" + std::to_string(::getpid());
  // Skips when /dev/shm is missing or has under 8 MiB free.
  if (!std::filesystem::is_directory("/dev/shm") || std::filesystem::space("/dev/shm").available < (8u << 20))
    GTEST_SKIP() << "no room in /dev/shm";
  std::filesystem::create_directory(shm);
  const std::string local = makeSource(dir, "zip-cli"), remote = shm + "/src.zip";
  std::filesystem::copy_file(local, remote);
  std::string out[2] = {dir / "from-here.zip", dir / "from-shm.zip"};
  // Both copies run before any assertion, and the /dev/shm directory is removed before asserting,
  // so a failing check still leaves none behind.
  util::Status ok[2];
  for (int i = 0; i < 2; ++i) {
    int fd = ::open(out[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ok[i] = rewrite(i == 0 ? local : remote, fd, {{"iTunesMetadata.plist", "bplist00"}});
    ::close(fd);
  }
  std::filesystem::remove_all(shm);
  ASSERT_TRUE(ok[0] && ok[1]);
  EXPECT_TRUE(ziptest::readFile(out[0]) == ziptest::readFile(out[1]));
}

TEST(ZipWriter, LeavesNoTailOfALongerEarlierFile) {
  // The destination first holds 1 MiB of noise, more than the copy. With or without O_TRUNC, the
  // result must be shorter than that and end with the end record, so no old byte remains past it.
  for (int extra : {O_TRUNC, 0}) {
    SCOPED_TRACE(extra == O_TRUNC ? "opened with O_TRUNC" : "opened without O_TRUNC");
    TempDir dir;
    std::string src = makeSource(dir, "python");
    std::string dst = dir / "out.zip";
    std::string old = ziptest::noise(1 << 20, 9);
    ziptest::writeFile(dst, old);
    int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | extra, 0644);
    ASSERT_GE(fd, 0);
    auto ok = rewrite(src, fd, {{"iTunesMetadata.plist", "m"}});
    ::close(fd);
    ASSERT_TRUE(ok) << ok.error().text();
    std::string bytes = ziptest::readFile(dst);
    ASSERT_LT(bytes.size(), old.size());
    ASSERT_GE(bytes.size(), 22u);
    // The end record's fixed part is 22 bytes; finding its signature there means nothing follows
    // it.
    EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), std::string("PK\x05\x06", 4))
        << "the file must end with the end-of-central-directory record";
    auto t = ziptest::run("unzip -tq '" + dst + "'");
    EXPECT_EQ(t.status, 0) << t.output;
  }
}

TEST(ZipWriter, CreatedFileKeepsTheCallersMode) {
  TempDir dir;
  std::string dst = dir / "out.zip";
  // With umask 022 the requested 0644 stays as is; the old umask is restored right after open.
  mode_t old = ::umask(022);
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::umask(old);
  ASSERT_GE(fd, 0);
  auto ok = rewrite(makeSource(dir, "python"), fd, {});
  ::close(fd);
  ASSERT_TRUE(ok) << ok.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // The writer must not change the mode of the file it was given.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No entries were added, so the copy holds the source's three.
  EXPECT_EQ(ziptest::dump(dst)["entries"].size(), 3u);
}

// A read-only descriptor cannot be written. With O_APPEND every write goes to the end of the file,
// whatever the offset. A descriptor of -1 fails with EBADF.
TEST(ZipWriter, RefusesDescriptorsItCannotWriteAnArchiveThrough) {
  TempDir dir;
  std::string path = dir / "f";
  ziptest::writeFile(path, "x");
  struct Case {
    int flags;
    const char* text;
  } cases[] = {
      {O_RDONLY, "failed to start zip writer: file is not open for writing"},
      {O_WRONLY | O_APPEND, "failed to start zip writer: file is open for appending"},
  };
  for (const auto& c : cases) {
    int fd = ::open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    auto w = zip::Writer::onFd(fd);
    ::close(fd);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), c.text);
  }
  auto closed = zip::Writer::onFd(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "failed to start zip writer: Bad file descriptor");
}

TEST(ZipWriter, WriteFailureIsReported) {
  // /dev/full accepts the descriptor but every write fails with ENOSPC.
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  auto w = zip::Writer::onFd(fd);
  ASSERT_TRUE(w) << w.error().text();
  util::Status s = w->create("a.bin");  // the local header is written at once
  // Each step runs only after the last one succeeded, so s holds whichever failed first, and its
  // text must carry ENOSPC's message.
  if (s) s = w->write(ziptest::noise(1 << 20, 1));
  if (s) s = w->finish();
  ::close(fd);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("No space left on device"), std::string::npos) << s.error().text();
}

TEST(ZipWriter, MisuseFails) {
  TempDir dir;
  std::string src = makeSource(dir, "python");
  auto r = zip::Reader::openFile(testsupport::machineOS(), src);
  ASSERT_TRUE(r);
  int fd = ::open((dir / "out.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto w = zip::Writer::onFd(fd);
  ASSERT_TRUE(w);

  // A write with no entry created.
  auto noEntry = w->write("x");
  ASSERT_FALSE(noEntry);
  EXPECT_EQ(noEntry.error().text(), "no zip entry is open for writing");

  auto plain = r->openEntry(0);
  ASSERT_TRUE(plain);
  // createRaw wants a handle from openRaw; one from openEntry is refused.
  auto notRaw = w->createRaw(*plain);
  ASSERT_FALSE(notRaw);
  EXPECT_EQ(notRaw.error().text(), "entry \"iTunesMetadata.plist\" was not opened raw");

  ASSERT_TRUE(w->create("new.txt"));
  auto raw = r->openRaw(0);
  ASSERT_TRUE(raw);
  // new.txt was started by create, so raw stored bytes may not go into it.
  auto mixed = w->writeFrom(*raw);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().text(), "entry \"iTunesMetadata.plist\": stored and decompressed bytes cannot be mixed");

  // A name holding a NUL byte is refused.
  auto nul = w->create(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().text().find("NUL byte"), std::string::npos);
  // A name longer than its 16-bit header field, refused before minizip would cut its length.
  auto longName = w->create(std::string(70000, 'n'));
  ASSERT_FALSE(longName);
  EXPECT_EQ(longName.error().text(), "an entry name of 70000 bytes cannot be written");

  // After finish, every call fails.
  ASSERT_TRUE(w->finish());
  auto after = w->create("late.txt");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "zip writer is finished");
  ::close(fd);
  auto written = zip::Reader::openFile(testsupport::machineOS(), dir / "out.zip");
  // The refused calls left the archive consistent: it opens and ends with new.txt, which was given
  // no data.
  ASSERT_TRUE(written) << "the refusals left a readable archive: " << written.error().text();
  EXPECT_EQ(written->entries().back().name, "new.txt");
}

// Only 100 stored bytes are written after the copied header, which announces the entry's whole
// compressed size. finish must fail when it closes the entry.
TEST(ZipWriter, ShortRawCopyFailsInsteadOfWritingWrongSizes) {
  TempDir dir;
  auto r = zip::Reader::openFile(testsupport::machineOS(), makeSource(dir, "python"));
  ASSERT_TRUE(r);
  int fd = ::open((dir / "out.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto w = zip::Writer::onFd(fd);
  ASSERT_TRUE(w);
  auto raw = r->openRaw(2);  // x/extra.bin, 70000 bytes deflated
  ASSERT_TRUE(raw);
  ASSERT_TRUE(w->createRaw(*raw));
  char buf[100];
  auto n = raw->read(buf, sizeof buf);
  ASSERT_TRUE(n && *n > 0);
  ASSERT_TRUE(w->write(std::string_view(buf, *n)));
  auto s = w->finish();
  ::close(fd);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("failed to close entry \"x/extra.bin\": wrote 100 of"), std::string::npos)
      << s.error().text();
}

// A run is copied after the calls that took its entries succeeded; when the copy fails, the
// call that copies it says which entry's bytes it met, and the writer fails from then on.
TEST(ZipWriter, ACopyThatFailsInsideARunNamesTheEntry) {
  struct Case {
    const char* what;
    // Called once every entry is taken, before the run is copied.
    std::function<void(const std::string& src, zip::Reader&)> between;
    std::string want;
  };
  const Case cases[] = {
      {"the source is cut inside the last entry's data",
       [](const std::string& src, zip::Reader&) {
         std::string bytes = ziptest::readFile(src);
         // Cuts the file 2000 bytes past the first "x/extra.bin", which lies in its local header
         // because the data precedes the directory, so the file ends inside that entry's data.
         ASSERT_EQ(::truncate(src.c_str(), static_cast<off_t>(bytes.find("x/extra.bin") + 2000)), 0);
       },
       "failed to read entry \"x/extra.bin\": the archive ends inside the entry's data"},
      {"the reader is closed", [](const std::string&, zip::Reader& r) { ASSERT_TRUE(r.close()); },
       "failed to copy entry \"iTunesMetadata.plist\": zip reader is closed"},
      {"the output may not grow past 20000 bytes",
       [](const std::string&, zip::Reader&) {
         // Soft limit of 20000 bytes; the hard limit stays unlimited, so the saved limit can be
         // set back.
         rlimit limit{20000, RLIM_INFINITY};
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
       },
       "failed to copy entry \"x/extra.bin\": File too large"},
  };
  auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  rlimit unlimited{};
  // Saved so that each case can restore it right after flush, before any assertion can end the
  // test.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string src = makeSource(dir, "python");
    auto r = zip::Reader::openFile(testsupport::machineOS(), src);
    ASSERT_TRUE(r);
    int fd = ::open((dir / "out.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto w = zip::Writer::onFd(fd);
    ASSERT_TRUE(w);
    for (size_t i = 0; i < r->entries().size(); ++i) {
      auto raw = r->openRaw(i);
      ASSERT_TRUE(raw);
      ASSERT_TRUE(w->createRaw(*raw));
      // Each entry is only taken here; its bytes are copied at flush.
      ASSERT_TRUE(w->writeFrom(*raw));
    }
    c.between(src, *r);
    // flush copies the pending run and reports the failure with the name of the entry whose bytes
    // it met.
    auto flushed = w->flush();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().text(), c.want);
    // A failed writer stays failed: finish fails too.
    auto finished = w->finish();
    EXPECT_FALSE(finished) << "the writer stays failed";
    ::close(fd);
  }
  std::signal(SIGXFSZ, oldSignal);
}

// The writer is destroyed without finish, so no central directory is written and the reader finds
// no archive.
TEST(ZipWriter, AbandonedWriterLeavesNoCentralDirectory) {
  TempDir dir;
  std::string dst = dir / "out.zip";
  int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    auto w = zip::Writer::onFd(fd);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->create("a.txt"));
    ASSERT_TRUE(w->write(std::string(100000, 'a')));
  }
  ::close(fd);
  auto r = zip::Reader::openFile(testsupport::machineOS(), dst);
  ASSERT_FALSE(r);
  EXPECT_TRUE(util::is(r.error(), zip::ErrFormat));
}

// Zip64 blocks are removed wherever they sit, empty ones included, and other blocks are kept in
// order. Input that does not parse as whole blocks, such as a block whose size runs past the end
// or a tail shorter than a block header, comes back unchanged.
TEST(ZipStripZip64Extra, DropsOnlyZip64Blocks) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"empty", "", ""},
      {"only zip64",
       unhex("01001000"
             "00000000000000000000000000000000"),
       ""},
      {"zip64 between others",
       unhex("5455050001020304050100080001020304050607087875"
             "0000"),
       unhex("545505000102030405"
             "78750000")},
      {"no zip64", unhex("cafe0200abcd"), unhex("cafe0200abcd")},
      {"empty zip64 block", unhex("01000000cafe0000"), unhex("cafe0000")},
      {"block running past the end kept",
       unhex("cafe0100ab"
             "01000900aabb"),
       unhex("cafe0100ab01000900aabb")},
      {"short tail kept",
       unhex("cafe0000"
             "0100"),
       unhex("cafe00000100")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ziptest::hex(zip::stripZip64Extra(c.in)), ziptest::hex(c.want)) << c.name;
  }
}

}  // namespace
