// Moving aside what no start could read: the names it takes, and what it never moves.
#include "pkg/util/unreadable_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/another_start_at_the_move.h"
#include "tests/support/odd_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

// What the move-aside tests put at a path.
using Make = std::function<void(const std::string&)>;
Make file(const char* text) {
  return [text](const std::string& p) { std::ofstream(p) << text; };
}
void emptyDir(const std::string& p) { std::filesystem::create_directory(p); }
void fullDir(const std::string& p) {
  std::filesystem::create_directory(p);
  std::ofstream(p + "/inside") << "x";
}
void danglingLink(const std::string& p) { std::filesystem::create_symlink("nowhere", p); }

// Moving aside never replaces what an earlier start moved aside, whatever it is (a rename
// would replace a file or an empty directory): the new one takes the next free name, the
// older keeps its own and its content, and the path is free afterwards every time.
TEST(MovedAside, WhateverIsAlreadyAside) {
  testsupport::TempDir d;
  auto os = util::NewOperatingSystem();
  const std::string path = d / "cookies";
  const std::string aside = path + ".unreadable";
  struct Case {
    const char* name;
    Make older;  // empty: nothing aside yet
    Make bad;
  };
  const Case cases[] = {
      {"file, nothing aside", nullptr, file("new")},
      {"file over a file", file("older"), file("new")},
      {"directory over an empty directory", emptyDir, fullDir},
      {"directory over a file", file("older"), fullDir},
      {"file over an empty directory", emptyDir, file("new")},
      {"file over a full directory", fullDir, file("new")},
      {"directory over a full directory", fullDir, fullDir},
      {"file over a link to nothing", danglingLink, file("new")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"cookies", "cookies.unreadable", "cookies.unreadable-2", "cookies.unreadable-3"})
      std::filesystem::remove_all(d / name);
    if (c.older) c.older(aside);
    const mode_t olderType = testsupport::fileTypeAt(aside);
    c.bad(path);
    const mode_t badType = testsupport::fileTypeAt(path);
    ASSERT_TRUE(util::moveAsideUnreadable(*os, path, os->Lstat(path)));
    EXPECT_EQ(testsupport::fileTypeAt(path), 0u);
    const std::string to = c.older ? aside + "-2" : aside;
    EXPECT_EQ(testsupport::fileTypeAt(to), badType);
    if (badType == S_IFREG) {
      EXPECT_EQ(testsupport::readWholeFile(to).value_or(""), "new");
    }
    if (c.older) {
      EXPECT_EQ(testsupport::fileTypeAt(aside), olderType);
      if (olderType == S_IFREG) {
        EXPECT_EQ(testsupport::readWholeFile(aside).value_or(""), "older");
      }
      // The next one takes the name after.
      c.bad(path);
      ASSERT_TRUE(util::moveAsideUnreadable(*os, path, os->Lstat(path)));
      EXPECT_EQ(testsupport::fileTypeAt(aside + "-3"), badType);
      EXPECT_EQ(testsupport::fileTypeAt(to), badType);
    }
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
  }
}

// What is moved aside is what was found at the path, never what took its name since (another
// start moved the one found aside and put its own there): a directory in place of what was
// found is not moved, not even for a moment; anything else is left where it is as well. What
// is gone, or was never found, is out of the way already.
TEST(MovedAside, IsOnlyWhatWasFound) {
  testsupport::TempDir d;
  const std::string path = d / "cookies";
  const std::string aside = path + ".unreadable";
  struct Case {
    const char* name;
    Make found;  // empty: nothing was found
    Make since;  // empty: nothing took its place
  };
  const Case cases[] = {
      {"a directory in place of a file", file("bad"), fullDir},
      {"an empty directory in place of a file", file("bad"), emptyDir},
      {"a directory in place of a link to nothing", danglingLink, emptyDir},
      {"another file in place of a file", file("bad"), file("good")},
      {"a file in place of a directory", fullDir, file("good")},
      {"another directory in place of a directory", emptyDir, fullDir},
      {"nothing in place of a file", file("bad"), nullptr},
      {"a file where nothing was found", nullptr, file("good")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"cookies", "cookies.unreadable", "cookies.unreadable-2"})
      std::filesystem::remove_all(d / name);
    auto os = std::make_shared<testsupport::AnotherStartAtTheMove>();
    os->path = path;
    os->aside = aside;
    if (c.found) c.found(path);
    const mode_t foundType = testsupport::fileTypeAt(path);
    auto found = os->Lstat(path);
    util::FileInfo since;
    os->other = [&] {
      if (c.found) {
        ASSERT_TRUE(os->real->RenameNoReplace(path, aside));
      }
      if (c.since) c.since(path);
      since = testsupport::lstatOf(path);
    };
    if (!c.found) std::exchange(os->other, nullptr)();  // before the call: nothing was moved
    ASSERT_TRUE(util::moveAsideUnreadable(*os, path, found));
    EXPECT_FALSE(os->other) << "the other start did not run";
    if (c.since) {
      EXPECT_TRUE(util::sameFile(testsupport::lstatOf(path), since)) << "what took the name was moved";
      if (testsupport::fileTypeAt(path) == S_IFREG) {
        EXPECT_EQ(testsupport::readWholeFile(path).value_or(""), "good");
      }
    } else {
      EXPECT_EQ(testsupport::fileTypeAt(path), 0u);
    }
    EXPECT_EQ(testsupport::fileTypeAt(aside), foundType) << "what the other start moved aside";
    EXPECT_EQ(testsupport::fileTypeAt(aside + "-2"), 0u);
    if (since.isDir && found && !found->isDir) {
      EXPECT_EQ(std::count(os->movedFromPath.begin(), os->movedFromPath.end(), S_IFDIR), 0);
    }
  }
}

}  // namespace
