// The credentials store and the keychain over a real Secret Service: gnome-keyring on a
// private session bus that this test process starts and stops.
#include <gtest/gtest.h>

#include <memory>

#include "pkg/credstore/credstore.h"
#include "pkg/credstore/secretservice.h"
#include "pkg/keychain/keychain.h"
#include "tests/pkg/credstore/make_item.h"
#include "tests/pkg/credstore/session_bus.h"

namespace {

using credstoretest::makeItem;

class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus = std::make_unique<credstoretest::SessionBus>();
    ASSERT_FALSE(bus->address().empty()) << bus->error();
    daemon = std::make_unique<credstoretest::KeyringDaemon>(*bus);
    ASSERT_TRUE(daemon->running()) << daemon->error();
  }
  void TearDown() override {
    daemon.reset();
    bus.reset();
  }
  std::unique_ptr<credstoretest::SessionBus> bus;
  std::unique_ptr<credstoretest::KeyringDaemon> daemon;
};

KeyringEnvironment* const env =
    static_cast<KeyringEnvironment*>(::testing::AddGlobalTestEnvironment(new KeyringEnvironment));

credstore::Config config(std::string service) {
  credstore::Config c = credstoretest::allowing({"keychain", "secret-service", "file"});
  c.serviceName = std::move(service);
  c.fileDir = "/nonexistent/never-used";
  c.filePasswordFunc = [](const std::string&) -> util::Result<std::string> {
    return util::fail(util::newError("the file backend must not be used"));
  };
  return c;
}

TEST(SecretServiceTest, OpenChoosesTheSecretService) {
  auto chosen = credstore::selectBackend(config("wendlecrest-auth.service"));
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(*chosen, "secret-service");
}

TEST(SecretServiceTest, KeychainGetSetReplaceRemove) {
  auto store = credstore::Open(util::NewOperatingSystem(), config("wendlecrest-auth.service"));
  ASSERT_TRUE(store) << store.error().text();
  auto kc = keychain::New(*store);

  auto missing = kc->Get("account");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "failed to get item: The specified item could not be found in the keyring");
  EXPECT_TRUE(util::is(missing.error(), credstore::ErrKeyNotFound));

  const std::string first = R"({"email":"a@b.c","password":"p"})";
  ASSERT_TRUE(kc->Set("account", first));
  auto got = kc->Get("account");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, first);

  const std::string binary("second\0\x01\xff", 9);
  ASSERT_TRUE(kc->Set("account", binary));
  EXPECT_EQ(*kc->Get("account"), binary) << "an existing key is replaced, bytes kept exactly";

  ASSERT_TRUE(kc->Remove("account"));
  auto again = kc->Remove("account");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "failed to remove item: The specified item could not be found in the keyring");
  EXPECT_TRUE(util::is(again.error(), credstore::ErrKeyNotFound));
  EXPECT_FALSE(kc->Get("account"));
}

TEST(SecretServiceTest, ServicesAndKeysAreSeparate) {
  auto a = credstore::openSecretService("service-a");
  auto b = credstore::openSecretService("service-b");
  ASSERT_TRUE(a->Set(makeItem("account", "from a")));
  ASSERT_TRUE(a->Set(makeItem("other", "other of a")));
  EXPECT_TRUE(util::is(b->Get("account").error(), credstore::ErrKeyNotFound));
  ASSERT_TRUE(b->Set(makeItem("account", "from b")));
  EXPECT_EQ(a->Get("account")->data, "from a");
  EXPECT_EQ(b->Get("account")->data, "from b");
  ASSERT_TRUE(b->Remove("account"));
  EXPECT_EQ(a->Get("account")->data, "from a");
  EXPECT_EQ(a->Get("other")->data, "other of a");
}

}  // namespace
