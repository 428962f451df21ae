#include "pkg/util/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/forwarding_os.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
 protected:
  testsupport::ScopedUmask umask_{022};
  std::shared_ptr<util::OperatingSystem> os_ = util::NewOperatingSystem();
  testsupport::TempDir dir_;
};

// The temporary takes the pattern's name beside the target, close-on-exec and with the mode
// less the umask; committed, it replaces a link at the target (not what the link names),
// synced, and its folder after it.
TEST_F(DurableFileTest, ATemporaryReplacesTheTargetDurably) {
  const std::string target = dir_ / "XXXXXX.ipa", elsewhere = dir_ / "elsewhere";
  ASSERT_TRUE(testsupport::writeWholeFile(elsewhere, "kept", 0644));
  fs::create_symlink(elsewhere, target);
  auto tmp = util::DurableFile::create(*os_, target, 0666);
  ASSERT_TRUE(tmp) << tmp.error().text();
  const std::string name = fs::path(tmp->path()).filename().string();
  EXPECT_EQ(fs::path(tmp->path()).parent_path(), dir_.path());
  EXPECT_TRUE(std::regex_match(name, std::regex("XXXXXX[.]ipa[.][A-Za-z0-9]{6}[.]tmp"))) << name;
  EXPECT_NE(name, "XXXXXX.ipa.XXXXXX.tmp");
  EXPECT_EQ(::fcntl(tmp->file().fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(::stat(tmp->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(tmp->file().Write("new"));
  testsupport::takeSyncs();
  ASSERT_TRUE(tmp->commit());
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), target));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(*testsupport::readWholeFile(target), "new");
  EXPECT_EQ(*testsupport::readWholeFile(elsewhere), "kept");
  EXPECT_EQ(testsupport::fileNames(dir_.path()), (std::vector<std::string>{"XXXXXX.ipa", "elsewhere"}));
}

// Whatever way a temporary is left, the folder holds afterwards what it held before, unless
// the caller kept it; the target stays as it was.
TEST_F(DurableFileTest, ATemporaryNotPutInPlaceIsRemoved) {
  struct Case {
    const char* what;
    bool commit;  // else the temporary is only dropped
    bool keep;
    std::string error;  // of the commit
  };
  const Case cases[] = {
      {"dropped unfinished", false, false, ""},
      {"kept by the caller", false, true, ""},
      {"a rename that fails: a folder at the target", true, false, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string target = dir / "target";
    fs::create_directories(target + "/inner");
    std::string path;
    {
      auto tmp = util::DurableFile::create(*os_, target, 0600);
      ASSERT_TRUE(tmp) << tmp.error().text();
      path = tmp->path();
      ASSERT_TRUE(tmp->file().Write("new"));
      if (c.keep) tmp->keep();
      if (c.commit) {
        auto ok = tmp->commit();
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error().text(), "rename " + path + " " + target + ": " + c.error);
        EXPECT_EQ(util::pathErrorOf(ok.error())->op, "rename");
      }
    }
    EXPECT_EQ(fs::exists(path), c.keep);
    EXPECT_TRUE(fs::is_directory(target + "/inner"));
  }
}

// The whole-file form sets the mode exactly, whatever the umask; a temporary that cannot be
// made fails with the open error of the name it tried.
TEST_F(DurableFileTest, WritesAWholeFile) {
  testsupport::ScopedUmask narrow(077);
  const std::string target = dir_ / "secret";
  ASSERT_TRUE(util::writeFileDurably(*os_, target, "one", 0640));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*testsupport::readWholeFile(target), "one");

  auto missing = util::writeFileDurably(*os_, dir_ / "none/secret", "two", 0600);
  ASSERT_FALSE(missing);
  const util::PathError* step = util::pathErrorOf(missing.error());
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->op, "open");
  EXPECT_EQ(step->errnum, ENOENT);
  EXPECT_TRUE(std::regex_match(step->path, std::regex(".*/none/secret[.][A-Za-z0-9]{6}[.]tmp"))) << step->path;
  EXPECT_EQ(testsupport::fileNames(dir_.path()), std::vector<std::string>{"secret"});
}

// Every step of the whole-file form is a call of the layer: one whose files refuse to change
// their mode fails the write with its chmod step, and the temporary is gone.
TEST_F(DurableFileTest, AModeThatCannotBeSetFailsTheWriteAndLeavesNothing) {
  struct NoChmodFile : util::File {
    explicit NoChmodFile(util::File&& f) : util::File(std::move(f)) {}
    util::Status Chmod(mode_t) override { return util::fail(util::pathError("chmod", name(), EPERM)); }
  };
  struct NoChmodOS : testsupport::ForwardingOS {
    util::Result<std::shared_ptr<util::File>> OpenFile(const std::string& p, int flags, mode_t mode) override {
      auto f = real->OpenFile(p, flags, mode);
      if (!f) return f;
      return std::make_shared<NoChmodFile>(std::move(**f));
    }
  } os;
  const std::string target = dir_ / "secret";
  auto written = util::writeFileDurably(os, target, "one", 0600);
  ASSERT_FALSE(written);
  const util::PathError* step = util::pathErrorOf(written.error());
  ASSERT_NE(step, nullptr) << written.error().text();
  EXPECT_EQ(step->op, "chmod");
  EXPECT_EQ(step->errnum, EPERM);
  EXPECT_TRUE(std::regex_match(step->path, std::regex(".*/secret[.][A-Za-z0-9]{6}[.]tmp"))) << step->path;
  EXPECT_EQ(written.error().text(), "chmod " + step->path + ": Operation not permitted");
  EXPECT_EQ(testsupport::fileNames(dir_.path()), std::vector<std::string>{});
}

}  // namespace
