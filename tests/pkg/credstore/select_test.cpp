/*
 * These tests check backend selection when no session bus can be reached. With the bus address
 * unset and an empty runtime folder, the Secret Service probe fails. selectBackend then picks the
 * first allowed backend that is available, or reports every name it tried, and Open returns the
 * same error. When Open builds a file store, it waits until the first write to ask for the
 * passphrase.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pkg/credstore/credstore.h"
#include "tests/pkg/credstore/make_item.h"
#include "tests/support/temp_dir.h"

namespace {

// No session bus at all: the Secret Service cannot answer, and no bus is started.
class SelectWithoutBusTest : public ::testing::Test {
 protected:
  // Unsetting the bus address and pointing XDG_RUNTIME_DIR at an empty temporary folder leaves the
  // probe no bus to connect to; this changes the whole process's environment.
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  testsupport::TempDir runtime_;
};

TEST_F(SelectWithoutBusTest, FirstAvailableAllowedBackend) {
  struct Case {
    std::vector<std::string> allowed;
    std::string want;  // empty: no backend
    std::string error;
  };
  // An unknown name such as "kwallet" is still listed as tried, and an empty list gets its own
  // error rather than an empty "tried" list.
  for (const Case& c : std::vector<Case>{
           {{"keychain", "secret-service", "file"}, "file", ""},
           {{"file", "secret-service"}, "file", ""},
           {{"keychain", "secret-service"},
            "",
            "no allowed credentials store backend is available (tried keychain, secret-service)"},
           {{"kwallet"}, "", "no allowed credentials store backend is available (tried kwallet)"},
           {{}, "", "no credentials store backend is allowed"},
       }) {
    credstore::Config config = credstoretest::allowing(c.allowed);
    auto got = credstore::selectBackend(*util::NewOperatingSystem(), config);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error().text(), c.error);
      // Open reports the same text as selectBackend when nothing can be chosen.
      auto opened = credstore::Open(util::NewOperatingSystem(), config);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(SelectWithoutBusTest, OpenedFileBackendUsesTheDirectoryAndCallback) {
  testsupport::TempDir dir;
  int asked = 0;
  credstore::Config config = credstoretest::allowing({"keychain", "secret-service", "file"});
  config.serviceName = "wendlecrest-auth.service";
  config.fileDir = dir.path();
  config.filePasswordFunc = [&](const std::string&) -> util::Result<std::string> {
    ++asked;
    return std::string("pw");
  };
  auto store = credstore::Open(util::NewOperatingSystem(), config);
  ASSERT_TRUE(store) << store.error().text();
  // Opening asks for nothing; the first Set triggers the only call to the callback.
  EXPECT_EQ(asked, 0) << "opening asks for no passphrase";
  ASSERT_TRUE((*store)->Set(credstoretest::makeItem("account", "x")));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "account.cred"));
}

}  // namespace
