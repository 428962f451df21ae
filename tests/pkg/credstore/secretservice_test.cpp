// The credentials store and the keychain over a real Secret Service: gnome-keyring on a
// private session bus that this test process starts and stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "pkg/credstore/credstore.h"
#include "pkg/credstore/secretservice.h"
#include "pkg/keychain/keychain.h"
#include "tests/pkg/credstore/make_item.h"
#include "tests/pkg/credstore/session_bus.h"
#include "tests/support/env_os.h"
#include "tests/support/odd_files.h"
#include "tests/support/temp_dir.h"

namespace {

using credstoretest::makeItem;

// gtest runs SetUp once before any test and TearDown after them all, so every test here shares one
// bus and one unlocked keyring daemon; the daemon is reset first because it runs on that bus.
class KeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus = std::make_unique<credstoretest::SessionBus>();
    ASSERT_FALSE(bus->address().empty()) << bus->error();
    // The daemon constructor exports the bus address into this process, which is how the later
    // tests reach this bus.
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

// Registering at static initialisation puts the environment in place before the tests run; gtest
// takes ownership of the object.
KeyringEnvironment* const env =
    static_cast<KeyringEnvironment*>(::testing::AddGlobalTestEnvironment(new KeyringEnvironment));

// The file backend is made unusable on purpose, with a folder that does not exist and a passphrase
// callback that always errors, so a silent fallback to "file" shows up as a failure instead of a
// pass.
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
  auto chosen = credstore::selectBackend(*util::NewOperatingSystem(), config("wendlecrest-auth.service"));
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ(*chosen, "secret-service");
}

// The probe asks the layer it is given: the bus is the one that the layer's environment names,
// and the socket in its runtime folder one that the layer's Stat finds, whatever this process
// has (a bus with a Secret Service).
TEST(SecretServiceTest, TheProbeAsksTheLayerItIsGiven) {
  testsupport::TempDir runtime;
  const std::string plain = runtime / "plain", socket = runtime / "socket";
  std::filesystem::create_directories(plain);
  { std::ofstream(plain + "/bus") << "not a socket"; }
  std::filesystem::create_directories(socket);
  // Only the socket-making entry of oddFiles is used, to put a real socket named bus in the second
  // runtime folder.
  for (const auto& odd : testsupport::oddFiles())
    if (odd.type == S_IFSOCK) odd.make(socket + "/bus");
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool available;
  };
  // The plain folder holds a regular file named bus, which must not count as a bus socket.
  const Case cases[] = {
      {"no bus named", {}, false},
      {"a runtime folder without a socket", {{"XDG_RUNTIME_DIR", plain}}, false},
      {"a runtime folder with the socket", {{"XDG_RUNTIME_DIR", socket}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The layer's environment is just c.env, so with no DBUS_SESSION_BUS_ADDRESS named the probe
    // can only find a bus socket under XDG_RUNTIME_DIR, whatever this process itself has.
    testsupport::EnvOS os(c.env);
    EXPECT_EQ(credstore::secretServiceAvailable(os), c.available);
    auto chosen = credstore::selectBackend(os, config("wendlecrest-auth.service"));
    ASSERT_TRUE(chosen) << chosen.error().text();
    // Selection follows the probe of the same layer: available gives "secret-service", otherwise
    // "file".
    EXPECT_EQ(*chosen, c.available ? "secret-service" : "file");
  }
}

// The keychain prefixes its errors ("failed to get item: ", "failed to remove item: ") yet keeps
// ErrKeyNotFound, so util::is still matches it.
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

  // The explicit length of 9 keeps the embedded NUL and the bytes after it.
  const std::string binary("second\0\x01\xff", 9);
  ASSERT_TRUE(kc->Set("account", binary));
  EXPECT_EQ(*kc->Get("account"), binary) << "an existing key is replaced, bytes kept exactly";

  ASSERT_TRUE(kc->Remove("account"));
  // A second remove of the same key is a not-found error.
  auto again = kc->Remove("account");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "failed to remove item: The specified item could not be found in the keyring");
  EXPECT_TRUE(util::is(again.error(), credstore::ErrKeyNotFound));
  EXPECT_FALSE(kc->Get("account"));
}

// Items are kept per service name, so the same key in two services holds separate data, and
// removing one leaves the other service's items untouched.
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
