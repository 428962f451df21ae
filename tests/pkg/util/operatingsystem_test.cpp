#include "pkg/util/operatingsystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/file_modes.h"
#include "tests/support/odd_files.h"
#include "tests/support/refused_no_replace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class OperatingSystemTest : public ::testing::Test {
 protected:
  testsupport::ScopedUmask umask_{022};
  std::shared_ptr<util::OperatingSystem> os_ = util::NewOperatingSystem();
  testsupport::TempDir dir_;
};

TEST_F(OperatingSystemTest, FailuresCarryThePlatformTextAndNotExist) {
  const std::string missing = dir_ / "missing";
  struct Case {
    const char* name;
    util::Error err;
    std::string text;
  };
  auto errOf = [](auto result) { return result ? util::Error() : result.error(); };
  std::vector<Case> cases = {
      {"stat", errOf(os_->Stat(missing)), "stat " + missing + ": No such file or directory"},
      {"open", errOf(os_->OpenFile(missing, O_RDONLY, 0)), "open " + missing + ": No such file or directory"},
      {"remove", errOf(os_->Remove(missing)), "remove " + missing + ": No such file or directory"},
      {"rename", errOf(os_->Rename(missing, dir_ / "b")),
       "rename " + missing + " " + (dir_ / "b") + ": No such file or directory"},
      {"read", errOf(testsupport::readWholeFile(missing)), "open " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.err) << c.name;
    EXPECT_EQ(c.err.text(), c.text) << c.name;
    EXPECT_TRUE(os_->IsNotExist(c.err)) << c.name;
    EXPECT_EQ(util::errnoOf(c.err), ENOENT) << c.name;
  }
}

TEST_F(OperatingSystemTest, IsNotExistLooksThroughPrefixesOnly) {
  auto missing = os_->Stat(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(os_->IsNotExist(util::errorf("could not read metadata: %w", missing.error())));
  // Same text, no file-system error inside: not "does not exist".
  EXPECT_FALSE(os_->IsNotExist(util::newError(missing.error().text())));
  EXPECT_FALSE(os_->IsNotExist(util::Error()));

  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "file", "x", 0600));
  auto notDir = os_->Stat(dir_ / "file/child");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(util::errnoOf(notDir.error()), ENOTDIR);
  EXPECT_FALSE(os_->IsNotExist(notDir.error()));
}

TEST_F(OperatingSystemTest, MkdirAllCreatesEveryLevelWithTheMode) {
  const std::string deep = dir_ / "a/b/c";
  ASSERT_TRUE(os_->MkdirAll(deep, 0700));
  for (const std::string& p : {dir_ / "a", dir_ / "a/b", deep}) EXPECT_EQ(modeOf(p), 0700u) << p;
  // An existing directory is no error, with or without a trailing slash.
  EXPECT_TRUE(os_->MkdirAll(deep, 0700));
  EXPECT_TRUE(os_->MkdirAll(deep + "/", 0755));

  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "plain", "", 0600));
  auto inTheWay = os_->MkdirAll(dir_ / "plain", 0700);
  ASSERT_FALSE(inTheWay);
  EXPECT_EQ(inTheWay.error().text(), "mkdir " + (dir_ / "plain") + ": Not a directory");
  auto under = os_->MkdirAll(dir_ / "plain/sub", 0700);
  ASSERT_FALSE(under);
  EXPECT_EQ(util::errnoOf(under.error()), ENOTDIR);
}

TEST_F(OperatingSystemTest, OpenFileWriteReadStat) {
  const std::string path = dir_ / "data.bin";
  auto f = os_->OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(f) << f.error().text();
  std::string payload("\0bytes\n", 7);
  ASSERT_EQ(*(*f)->Write(payload), payload.size());
  ASSERT_TRUE((*f)->Close());
  EXPECT_FALSE((*f)->Close());  // closed once only
  EXPECT_EQ(modeOf(path), 0600u);

  auto again = os_->OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(util::errnoOf(again.error()), EEXIST);
  EXPECT_EQ(again.error().text(), "open " + path + ": File exists");

  auto info = os_->Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "data.bin");
  EXPECT_EQ(info->size, 7);
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_FALSE(info->isDir);
  auto age = std::chrono::system_clock::now() - info->modTime;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));

  auto read = testsupport::readWholeFile(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, payload);

  auto dirInfo = os_->Stat(dir_.path() + "/");
  ASSERT_TRUE(dirInfo);
  EXPECT_TRUE(dirInfo->isDir);
}

// A File owns its descriptor once: a move hands it over (the moved-from one closes nothing),
// an assignment closes the descriptor it replaces, and one without a descriptor fails.
TEST_F(OperatingSystemTest, AFileOwnsItsDescriptorOnce) {
  auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  const std::string path = dir_ / "owned";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    util::File first(fd, path);
    util::File second(std::move(first));
    EXPECT_EQ(first.fd(), -1);
    EXPECT_EQ(second.fd(), fd);
    ASSERT_EQ(*second.Write("abc"), 3u);
    EXPECT_EQ(second.Stat()->size, 3);

    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    util::File third(other, path);
    third = std::move(second);
    EXPECT_FALSE(isOpen(other)) << "the replaced descriptor is closed";
    EXPECT_EQ(third.fd(), fd);
    EXPECT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd)) << "closed once its owner goes";

  util::File none;
  EXPECT_EQ(none.fd(), -1);
  auto wrote = none.Write("x");
  ASSERT_FALSE(wrote);
  EXPECT_EQ(util::errnoOf(wrote.error()), EBADF);
  EXPECT_FALSE(none.Close());
}

// Whole files of every size come back byte for byte, and so do files that report no size
// (a pipe, /proc) however long they turn out to be.
TEST_F(OperatingSystemTest, ReadToEndReadsWholeFilesOfAnySize) {
  for (size_t size : {size_t(0), size_t(1), size_t(65535), size_t(65536), size_t(300001)}) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; i++) payload[i] = char(i * 7 + i / 251);
    const std::string path = dir_ / ("f" + std::to_string(size));
    ASSERT_TRUE(testsupport::writeWholeFile(path, payload, 0600));
    auto read = testsupport::readWholeFile(path);
    ASSERT_TRUE(read) << size;
    EXPECT_TRUE(*read == payload) << size << " bytes came back as " << read->size();
  }

  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string streamed(200000, 'x');
  for (size_t i = 0; i < streamed.size(); i += 997) streamed[i] = char('a' + i % 26);
  std::thread writer([&] { EXPECT_TRUE(testsupport::writeWholeFile(fifo, streamed, 0600)); });
  auto piped = testsupport::readWholeFile(fifo);
  writer.join();
  ASSERT_TRUE(piped);
  EXPECT_TRUE(*piped == streamed) << piped->size();

  auto cmdline = testsupport::readWholeFile("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_NE(cmdline->find("util_platform_test"), std::string::npos) << *cmdline;

  auto dir = testsupport::readWholeFile(dir_.path());
  ASSERT_FALSE(dir);
  EXPECT_EQ(util::errnoOf(dir.error()), EISDIR);
}

// Only a regular file is opened; nothing else is waited on (a FIFO without a writer) or read
// (a device that never ends). A link to a regular file is one.
TEST_F(OperatingSystemTest, ReadRegularFileTakesRegularFilesOnly) {
  std::vector<testsupport::OddFile> odd = testsupport::oddFiles();
  odd.push_back(
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }, S_IFLNK});
  for (const auto& o : odd) {
    SCOPED_TRACE(o.kind);
    const std::string path = dir_ / "odd";
    std::filesystem::remove_all(path);
    o.make(path);
    util::Result<std::string> read;
    ASSERT_TRUE(
        testsupport::finishesWithin(std::chrono::seconds(5), path, [&] { read = util::readRegularFile(*os_, path); }));
    ASSERT_FALSE(read);
    EXPECT_TRUE(util::is(read.error(), util::ErrNotRegularFile));
    EXPECT_EQ(read.error().text(), "open " + path + ": not a regular file");
    EXPECT_FALSE(os_->IsNotExist(read.error()));
  }

  auto missing = util::readRegularFile(*os_, dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(os_->IsNotExist(missing.error()));
  EXPECT_FALSE(util::is(missing.error(), util::ErrNotRegularFile));

  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "ten", "0123456789", 0600));
  std::filesystem::create_symlink(dir_ / "ten", dir_ / "link");
  struct Case {
    std::string path;
    size_t limit;
    std::string want;
    bool truncated;
  };
  const Case cases[] = {
      {dir_ / "ten", SIZE_MAX, "0123456789", false},
      {dir_ / "ten", 10, "0123456789", false},
      {dir_ / "ten", 4, "0123", true},
      {dir_ / "ten", 0, "", true},
      {dir_ / "link", 9, "012345678", true},
  };
  for (const auto& c : cases) {
    bool truncated = !c.truncated;
    auto read = util::readRegularFile(*os_, c.path, c.limit, &truncated);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.want) << c.limit;
    EXPECT_EQ(truncated, c.truncated) << c.limit;
  }
  // A file that reports no size is read to its end or the limit all the same.
  bool truncated = false;
  auto cmdline = util::readRegularFile(*os_, "/proc/self/cmdline", 5, &truncated);
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(cmdline->size(), 5u);
  EXPECT_TRUE(truncated);
}

// Asked for no *truncated, a reader gets the file whole or not at all: past the limit it
// fails with ErrFileTooLarge, having read no more than the limit (a sparse 30 GB file, which
// costs no disk, would not fit in memory).
TEST_F(OperatingSystemTest, ReadRegularFileWithoutTruncatedRefusesAFilePastTheLimit) {
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "ten", "0123456789", 0600));
  EXPECT_EQ(*util::readRegularFile(*os_, dir_ / "ten", 10), "0123456789");
  auto past = util::readRegularFile(*os_, dir_ / "ten", 9);
  ASSERT_FALSE(past);
  EXPECT_TRUE(util::is(past.error(), util::ErrFileTooLarge));
  EXPECT_EQ(past.error().text(), "read " + (dir_ / "ten") + ": larger than 9 bytes");

  const std::string huge = dir_ / "huge";
  ASSERT_TRUE(testsupport::writeWholeFile(huge, "", 0600));
  ASSERT_EQ(::truncate(huge.c_str(), off_t(30) << 30), 0);
  auto big = util::readRegularFile(*os_, huge, 1 << 16);
  ASSERT_FALSE(big);
  EXPECT_TRUE(util::is(big.error(), util::ErrFileTooLarge));
}

// What no retry could read is told apart from a missing file and from failures that may pass.
TEST_F(OperatingSystemTest, UnreadableFilesAreToldApart) {
  const std::string path = dir_ / "f";
  auto readErr = [&](size_t limit = SIZE_MAX) {
    util::Error err;
    testsupport::withFileModesEnforced([&] {
      auto r = util::readRegularFile(*os_, path, limit);
      if (!r) err = r.error();
    });
    return err;
  };
  for (const auto& o : testsupport::oddFiles()) {
    SCOPED_TRACE(o.kind);
    std::filesystem::remove_all(path);
    o.make(path);
    EXPECT_TRUE(util::isUnreadableFile(readErr()));
  }
  std::filesystem::remove_all(path);
  ASSERT_TRUE(testsupport::writeWholeFile(path, "0123456789", 0600));
  EXPECT_FALSE(readErr());
  EXPECT_TRUE(util::isUnreadableFile(readErr(4)));
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  EXPECT_EQ(util::errnoOf(readErr()), EACCES) << "mode 000 stops root too while its override is put aside";
  EXPECT_TRUE(util::isUnreadableFile(readErr()));
  std::filesystem::remove(path);
  std::filesystem::create_symlink("loop", dir_ / "loop");
  EXPECT_TRUE(util::isUnreadableFile(util::readRegularFile(*os_, dir_ / "loop").error()));

  EXPECT_FALSE(util::isUnreadableFile(readErr())) << "missing";
  for (int err : {EIO, EMFILE, ENOMEM, EINTR})
    EXPECT_FALSE(util::isUnreadableFile(util::pathError("read", path, err))) << err;
}

TEST_F(OperatingSystemTest, RenameAndRemove) {
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "old", "v1", 0644));
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "new", "v0", 0644));
  ASSERT_TRUE(os_->Rename(dir_ / "old", dir_ / "new"));  // replaces
  EXPECT_EQ(*testsupport::readWholeFile(dir_ / "new"), "v1");
  EXPECT_TRUE(os_->IsNotExist(os_->Stat(dir_ / "old").error()));

  ASSERT_TRUE(os_->Remove(dir_ / "new"));
  ASSERT_TRUE(os_->MkdirAll(dir_ / "d", 0700));
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "d/f", "", 0600));
  auto full = os_->Remove(dir_ / "d");
  ASSERT_FALSE(full);
  EXPECT_EQ(util::errnoOf(full.error()), ENOTEMPTY);
  ASSERT_TRUE(os_->Remove(dir_ / "d/f"));
  EXPECT_TRUE(os_->Remove(dir_ / "d"));  // an empty directory goes too
  EXPECT_TRUE(os_->IsNotExist(os_->Stat(dir_ / "d").error()));
}

// Whatever stands at the new name stays as it was, a link to nothing too, and the rename
// fails with EEXIST; a free name is taken by the thing itself (kind and content). The same
// for the kernel's no-replace rename and for the placeholder way that stands in for it where
// the kernel refuses.
TEST_F(OperatingSystemTest, RenameNoReplaceNeverReplaces) {
  using Make = std::function<void(const std::string&)>;
  // A file holds its own name, "from" or "to".
  const Make file = [](const std::string& p) {
    ASSERT_TRUE(testsupport::writeWholeFile(p, std::filesystem::path(p).filename().string(), 0644));
  };
  const Make emptyDir = [](const std::string& p) { std::filesystem::create_directory(p); };
  const Make danglingLink = [](const std::string& p) { std::filesystem::create_symlink("nowhere", p); };
  const Make fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  struct Case {
    const char* name;
    Make moved;
    Make there;  // null: the name is free
  };
  const Case cases[] = {
      {"file to a free name", file, nullptr},
      {"directory to a free name", emptyDir, nullptr},
      {"link to nothing to a free name", danglingLink, nullptr},
      {"file over a file", file, file},
      {"file over an empty directory", file, emptyDir},
      {"directory over an empty directory", emptyDir, emptyDir},
      {"directory over a file", emptyDir, file},
      {"fifo over a link to nothing", fifo, danglingLink},
  };
  using Rename = std::function<util::Status(const std::string&, const std::string&)>;
  const std::pair<const char*, Rename> ways[] = {
      {"kernel", [&](const std::string& a, const std::string& b) { return os_->RenameNoReplace(a, b); }},
      {"placeholder",
       [&](const std::string& a, const std::string& b) {
         util::Status st;
         testsupport::withNoReplaceRefused([&] { st = os_->RenameNoReplace(a, b); });
         return st;
       }},
  };
  for (const auto& [way, rename] : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(way) + ": " + c.name);
      const std::string from = dir_ / "from", to = dir_ / "to";
      std::filesystem::remove_all(from);
      std::filesystem::remove_all(to);
      c.moved(from);
      const mode_t movedType = testsupport::fileTypeAt(from);
      if (c.there) c.there(to);
      const mode_t thereType = testsupport::fileTypeAt(to);
      auto st = rename(from, to);
      if (c.there) {
        ASSERT_FALSE(st);
        EXPECT_EQ(util::errnoOf(st.error()), EEXIST);
        EXPECT_EQ(st.error().text(), "rename " + from + " " + to + ": File exists");
        EXPECT_EQ(testsupport::fileTypeAt(from), movedType);
        EXPECT_EQ(testsupport::fileTypeAt(to), thereType);
        if (thereType == S_IFREG) {
          EXPECT_EQ(testsupport::readWholeFile(to).value_or(""), "to");
        }
      } else {
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(testsupport::fileTypeAt(from), 0u);
        EXPECT_EQ(testsupport::fileTypeAt(to), movedType);
        if (movedType == S_IFREG) {
          EXPECT_EQ(testsupport::readWholeFile(to).value_or(""), "from");
        }
      }
    }
    // Nothing to move: the placeholder is not left behind.
    auto missing = rename(dir_ / "missing", dir_ / "free");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(os_->IsNotExist(missing.error())) << way;
    EXPECT_EQ(testsupport::fileTypeAt(dir_ / "free"), 0u) << way;
  }
}

TEST_F(OperatingSystemTest, OpenFileThatCreatesKeepsTheModeOfAnExistingFile) {
  const std::string path = dir_ / "token";
  ASSERT_TRUE(testsupport::writeWholeFile(path, "first", 0600));
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(testsupport::writeWholeFile(path, "2", 0644));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(*testsupport::readWholeFile(path), "2");  // truncated
}

TEST_F(OperatingSystemTest, GetenvAndGetwd) {
  ::setenv("WENDLECROFT_TEST_VAR", "value", 1);
  EXPECT_EQ(os_->Getenv("WENDLECROFT_TEST_VAR"), "value");
  ::unsetenv("WENDLECROFT_TEST_VAR");
  EXPECT_EQ(os_->Getenv("WENDLECROFT_TEST_VAR"), "");

  auto wd = os_->Getwd();
  ASSERT_TRUE(wd);
  EXPECT_EQ(std::filesystem::path(*wd), std::filesystem::current_path());
}

}  // namespace
