#include "pkg/util/shared_library.h"

#include <gtest/gtest.h>

namespace {

using util::SharedLibrary;

// zlib is on every machine this builds on, under its Linux soname.
constexpr const char* kZlib = "libz.so.1";

TEST(SharedLibraryTest, OpensTheFirstNameThatLoadsAndBindsItsFunctions) {
  auto lib = SharedLibrary::open({"libwendlecroft-no-such-library.so.9", kZlib});
  ASSERT_TRUE(lib) << lib.error().text();
  const char* (*version)() = nullptr;
  lib->bind(version, "zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(lib->status());
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
}

TEST(SharedLibraryTest, ALibraryThatDoesNotLoadIsNamedWithTheLoadersReason) {
  auto lib = SharedLibrary::open({"libwendlecroft-no-such-library.so.9", "libwendlecroft-other.so.1"});
  ASSERT_FALSE(lib);
  const std::string text = lib.error().text();
  EXPECT_EQ(text.rfind("cannot load libwendlecroft-no-such-library.so.9: ", 0), 0u) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST(SharedLibraryTest, TheFirstMissingFunctionIsReported) {
  auto lib = SharedLibrary::open({kZlib});
  ASSERT_TRUE(lib) << lib.error().text();
  void (*missing)() = nullptr;
  void (*alsoMissing)() = nullptr;
  const char* (*version)() = nullptr;
  lib->bind(missing, "wendlecroft_no_such_function");
  lib->bind(version, "zlibVersion");
  lib->bind(alsoMissing, "wendlecroft_other_function");
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(version, nullptr);
  auto st = lib->status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "libz.so.1 has no function wendlecroft_no_such_function");
}

int loads = 0;
util::Result<int> loadCounted() {
  ++loads;
  return 42;
}
util::Result<int> loadFailing() {
  ++loads;
  return util::fail(util::newError("cannot load libexample.so.1: gone"));
}

TEST(SharedLibraryTest, LoadedOnceRunsItsLoaderOnceAndKeepsItsErrorToo) {
  loads = 0;
  auto first = util::loadedOnce<loadCounted>();
  auto second = util::loadedOnce<loadCounted>();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(**first, 42);
  EXPECT_EQ(loads, 1);

  loads = 0;
  auto failed = util::loadedOnce<loadFailing>();
  auto again = util::loadedOnce<loadFailing>();
  ASSERT_FALSE(failed);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "cannot load libexample.so.1: gone");
  EXPECT_EQ(loads, 1);
}

}  // namespace
