/*
 * Checks the keychain wrapper over two stores: an in-memory Keyring that can be told to fail, and
 * the passphrase-locked file store. The wrapper puts the failed operation in front of each store
 * error, and util::is still finds the store's own error inside. Set replaces an existing item with
 * the same key.
 */
#include "pkg/keychain/keychain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "pkg/credstore/filestore.h"
#include "tests/support/temp_dir.h"

namespace {

// An in-memory key store that records what it is given and can be told to fail.
class memoryKeyring : public keychain::Keyring {
 public:
  // Each method checks failWith before touching items, so a forced failure leaves the map
  // unchanged. A missing key gives credstore::ErrKeyNotFound.
  util::Result<keychain::Item> Get(const std::string& key) override {
    if (failWith) return util::fail(failWith);
    auto it = items.find(key);
    if (it == items.end()) return util::fail(credstore::ErrKeyNotFound);
    return it->second;
  }
  util::Status Remove(const std::string& key) override {
    if (failWith) return util::fail(failWith);
    if (items.erase(key) == 0) return util::fail(credstore::ErrKeyNotFound);
    return {};
  }
  util::Status Set(const keychain::Item& item) override {
    if (failWith) return util::fail(failWith);
    // Assigning by key means a second Set for the same key overwrites the first.
    items[item.key] = item;
    return {};
  }
  std::map<std::string, keychain::Item> items;
  // A default Error tests false, so no failure is forced until a test assigns one.
  util::Error failWith;
};

TEST(KeychainTest, ErrorsAreWrappedAroundTheStoreError) {
  const std::string notFound = "The specified item could not be found in the keyring";
  auto ring = std::make_shared<memoryKeyring>();
  auto kc = keychain::New(ring);

  auto get = kc->Get("account");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().text(), "failed to get item: " + notFound);
  EXPECT_TRUE(util::is(get.error(), credstore::ErrKeyNotFound));

  auto remove = kc->Remove("account");
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().text(), "failed to remove item: " + notFound);
  EXPECT_TRUE(util::is(remove.error(), credstore::ErrKeyNotFound));

  const util::Error refused = util::newError("secret service: failed to store the item: locked");
  ring->failWith = refused;
  auto set = kc->Set("account", "x");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "failed to set item: secret service: failed to store the item: locked");
  EXPECT_TRUE(util::is(set.error(), refused));
  EXPECT_TRUE(ring->items.empty());
}

TEST(KeychainTest, SetStoresAnItemWithDefaultAttributesAndReplaces) {
  auto ring = std::make_shared<memoryKeyring>();
  auto kc = keychain::New(ring);
  ASSERT_TRUE(kc->Set("account", "one"));
  ASSERT_TRUE(kc->Set("account", "two"));
  ASSERT_EQ(ring->items.size(), 1u);
  // Set fills only key and data, so label and description stay empty and both keychain flags stay
  // false.
  const keychain::Item& item = ring->items["account"];
  EXPECT_EQ(item.key, "account");
  EXPECT_EQ(item.data, "two");
  EXPECT_EQ(item.label, "");
  EXPECT_EQ(item.description, "");
  EXPECT_FALSE(item.keychainNotTrustApplication);
  EXPECT_FALSE(item.keychainNotSynchronizable);
  EXPECT_EQ(*kc->Get("account"), "two");
  ASSERT_TRUE(kc->Remove("account"));
  EXPECT_TRUE(ring->items.empty());
}

TEST(KeychainTest, OverTheFileBackend) {
  testsupport::TempDir dir;
  std::string passphrase = "pass";
  // The passphrase callback captures the local variable by reference, so changing it later makes
  // the next Get unlock with the new text.
  auto kc = keychain::New(credstore::openFileStore(
      util::NewOperatingSystem(), dir.path(),
      [&](const std::string&) -> util::Result<std::string> { return passphrase; }, 10));

  auto missing = kc->Get("account");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "failed to get item: The specified item could not be found in the keyring");

  ASSERT_TRUE(kc->Set("account", R"({"email":"a@b.c"})"));
  ASSERT_TRUE(kc->Set("account", R"({"email":"d@e.f"})"));
  EXPECT_EQ(*kc->Get("account"), R"({"email":"d@e.f"})");
  struct stat st;
  ASSERT_EQ(::stat((dir / "account.cred").c_str(), &st), 0);
  // The credential file can be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  passphrase = "other";
  auto wrong = kc->Get("account");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "failed to get item: cannot unlock " + (dir / "account.cred") +
                                      ": the passphrase is wrong or the file is damaged");

  ASSERT_TRUE(kc->Remove("account"));
  // Removing an item that is already gone reports the same not-found error as the memory store.
  auto again = kc->Remove("account");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "failed to remove item: The specified item could not be found in the keyring");
}

}  // namespace
