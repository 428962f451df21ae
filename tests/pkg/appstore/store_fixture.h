// A store client wired to the fake store over HTTPS on loopback, with a real cookie jar
// and a real keychain (the credentials store's file backend) in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pkg/appstore/appstore.h"
#include "pkg/credstore/filestore.h"
#include "pkg/http/cookiejar.h"
#include "pkg/keychain/keychain.h"
#include "pkg/util/machine.h"
#include "pkg/util/operatingsystem.h"
#include "tests/fakes/store/fake_store.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace appstoretest {
using appstore::Account;

// The app that the download tests buy and fetch.
inline const appstore::App kApp{
    .ID = 42, .BundleID = "com.example.app", .Name = "Example", .Version = "9.9", .Price = 0};

// The machine as the store client sees it, with a hardware address the test chooses.
class fixedMachine : public util::Machine {
 public:
  std::string HomeDirectory() const override { return ""; }
  util::Result<std::string> MacAddress() const override {
    if (failWith) return util::fail(failWith);
    return mac;
  }
  util::Result<std::string> ReadPassword(int) const override {
    return util::fail(util::newError("no terminal in tests"));
  }
  std::string mac = "a4:83:e7:0b:1c:2d";
  util::Error failWith;
};

inline constexpr const char* kGuid = "A483E70B1C2D";

inline appstore::Account sampleAccount() {
  return appstore::Account{.Email = "user@example.com",
                           .PasswordToken = "password-token",
                           .DirectoryServicesID = "1000000001",
                           .Name = "Jane Doe",
                           .StoreFront = "143441-1,29",
                           .Password = "secret"};
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string pki = testsupport::testPkiDir();
    auto fake = fakes::FakeStore::start({.certPath = pki + "/server.pem", .keyPath = pki + "/server-key.pem"});
    ASSERT_TRUE(fake) << fake.error().text();
    fake_ = std::move(*fake);
    hosts_ = std::make_unique<testsupport::LoopbackStore>(fake_->port());
    auto jar = http::openCookieJar(util::NewOperatingSystem(), dir_ / "cookies");
    ASSERT_TRUE(jar) << jar.error().text();
    jar_ = *jar;
    keyring_ = credstore::openFileStore(
        util::NewOperatingSystem(), dir_ / "keyring",
        [](const std::string&) -> util::Result<std::string> { return std::string("test passphrase"); }, 10);
    machine_ = std::make_shared<fixedMachine>();
    store_ = appstore::NewAppStore(keychain::New(keyring_), jar_, util::NewOperatingSystem(), machine_, hosts_->hosts(),
                                   hosts_->options());
  }

  // The stored item "account", or the keyring's error text.
  std::string storedAccount() {
    auto item = keyring_->Get("account");
    return item ? item->data : "error: " + item.error().text();
  }
  void storeAccount(const std::string& json) {
    credstore::Item item;
    item.key = "account";
    item.data = json;
    ASSERT_TRUE(keyring_->Set(item));
  }

  testsupport::TempDir dir_;
  std::unique_ptr<fakes::FakeStore> fake_;
  std::unique_ptr<testsupport::LoopbackStore> hosts_;
  std::shared_ptr<http::CookieJar> jar_;
  std::shared_ptr<credstore::Keyring> keyring_;
  std::shared_ptr<fixedMachine> machine_;
  std::shared_ptr<appstore::AppStore> store_;
};

}  // namespace appstoretest
