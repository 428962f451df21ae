#include "pkg/credstore/filestore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pkg/util/operatingsystem.h"
#include "tests/pkg/credstore/make_item.h"
#include "tests/support/odd_files.h"
#include "tests/support/sync_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file.h"

namespace {

namespace fs = std::filesystem;
using credstore::Item;
using credstoretest::makeItem;

// A passphrase callback that counts its calls and can be changed or made to fail.
struct Passphrase {
  std::string value = "correct horse";
  util::Error failWith;
  int calls = 0;
  std::string lastPrompt;
  credstore::PromptFunc func() {
    return [this](const std::string& prompt) -> util::Result<std::string> {
      ++calls;
      lastPrompt = prompt;
      if (failWith) return util::fail(failWith);
      return value;
    };
  }
};

class FileStoreTest : public ::testing::Test {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  testsupport::TempDir dir_;
  Passphrase pass_;
  // The lowest cost keeps the tests quick; files record their cost (see ShippedCost...).
  std::shared_ptr<credstore::Keyring> store_ =
      credstore::openFileStore(util::NewOperatingSystem(), dir_.path(), pass_.func(), 10);
};

TEST_F(FileStoreTest, SetGetReplaceRemove) {
  Item item;
  item.key = "account";
  item.data = std::string("{\"email\":\"a@b.c\"}\0\xff", 19);
  item.label = "label";
  item.description = "description";
  item.keychainNotSynchronizable = true;
  ASSERT_TRUE(store_->Set(item));
  auto got = store_->Get("account");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->key, "account");
  EXPECT_EQ(got->data, item.data);
  EXPECT_EQ(got->label, "label");
  EXPECT_EQ(got->description, "description");
  EXPECT_FALSE(got->keychainNotTrustApplication);
  EXPECT_TRUE(got->keychainNotSynchronizable);

  Item newer = makeItem("account", "v2");
  ASSERT_TRUE(store_->Set(newer));
  EXPECT_EQ(store_->Get("account")->data, "v2");
  EXPECT_EQ(files(), std::vector<std::string>{"account.cred"}) << "one file per item, no temporary files left";

  ASSERT_TRUE(store_->Remove("account"));
  auto gone = store_->Get("account");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(util::is(gone.error(), credstore::ErrKeyNotFound));
  EXPECT_TRUE(files().empty());
}

// A crash at any moment leaves the old item or the new one: the new file is synced beside
// it, and the folder after the rename.
TEST_F(FileStoreTest, ReplacedDurably) {
  ASSERT_TRUE(store_->Set(makeItem("account", "v1")));
  testsupport::takeSyncs();
  ASSERT_TRUE(store_->Set(makeItem("account", "v2")));
  EXPECT_TRUE(testsupport::replacedDurably(testsupport::takeSyncs(), dir_ / "account.cred"));
}

TEST_F(FileStoreTest, MissingItemIsNotFound) {
  auto got = store_->Get("account");
  ASSERT_FALSE(got);
  EXPECT_TRUE(util::is(got.error(), credstore::ErrKeyNotFound));
  EXPECT_EQ(got.error().text(), "The specified item could not be found in the keyring");
  auto removed = store_->Remove("account");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(util::is(removed.error(), credstore::ErrKeyNotFound));
}

TEST_F(FileStoreTest, ItemFileIsPrivateAndSealed) {
  ASSERT_TRUE(store_->Set(makeItem("account", "very-secret-password-token")));
  const std::string path = dir_ / "account.cred";
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bytes = testsupport::readWholeFile(path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->find("very-secret"), std::string::npos);
  EXPECT_EQ(bytes->find("account"), std::string::npos);

  // Two seals of the same item differ (fresh salt and nonce).
  ASSERT_TRUE(store_->Set(makeItem("account", "very-secret-password-token")));
  EXPECT_NE(*testsupport::readWholeFile(path), *bytes);
}

TEST_F(FileStoreTest, ShippedCostFilesOpenAndPlantedCostsAreRefused) {
  auto shipped = credstore::openFileStore(util::NewOperatingSystem(), dir_.path(), pass_.func());
  ASSERT_TRUE(shipped->Set(makeItem("account", "x")));
  const std::string path = dir_ / "account.cred";
  std::string sealed = *testsupport::readWholeFile(path);
  ASSERT_GT(sealed.size(), 5u);
  EXPECT_EQ(sealed[5], credstore::kDefaultScryptLog2N);
  EXPECT_EQ(store_->Get("account")->data, "x") << "a store of another cost still opens the file";

  // Costs no file of ours has are refused before any work: deriving a key at one of them
  // (N = 2^20, r = 16, p = 4) would take 71 s and 2.4 GB before failing.
  struct Planted {
    const char* what;
    uint8_t log2N, r, p;
  };
  const Planted planted[] = {
      {"N = 2^30", 30, 8, 1},       {"N = 2^20, r = 16, p = 4", 20, 16, 4}, {"N = 2^16 (64 MiB)", 16, 8, 1},
      {"N below 2^10", 9, 8, 1},    {"r other than 8", 15, 16, 1},          {"r = 0", 15, 0, 1},
      {"p other than 1", 15, 8, 2},
  };
  for (const auto& c : planted) {
    std::string bytes = sealed;
    bytes[5] = static_cast<char>(c.log2N), bytes[6] = static_cast<char>(c.r), bytes[7] = static_cast<char>(c.p);
    ASSERT_TRUE(testsupport::writeWholeFile(path, bytes, 0600));
    auto got = store_->Get("account");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), "cannot read " + path + ": unsupported key derivation parameters") << c.what;
  }
  // A store asked for a higher cost writes the highest one it reads back.
  auto costly = credstore::openFileStore(util::NewOperatingSystem(), dir_.path(), pass_.func(), 20);
  ASSERT_TRUE(costly->Set(makeItem("account", "y")));
  EXPECT_EQ((*testsupport::readWholeFile(path))[5], 15);
  EXPECT_EQ(store_->Get("account")->data, "y");
}

TEST_F(FileStoreTest, WrongPassphraseAndDamageAreClearErrors) {
  ASSERT_TRUE(store_->Set(makeItem("account", "data")));
  const std::string path = dir_ / "account.cred";

  pass_.value = "wrong horse";
  auto wrong = store_->Get("account");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "cannot unlock " + path + ": the passphrase is wrong or the file is damaged");
  EXPECT_FALSE(util::is(wrong.error(), credstore::ErrKeyNotFound));

  pass_.value = "correct horse";
  std::string sealed = *testsupport::readWholeFile(path);
  std::string flipped = sealed;
  flipped[flipped.size() - 20] ^= 0x01;
  ASSERT_TRUE(testsupport::writeWholeFile(path, flipped, 0600));
  auto damaged = store_->Get("account");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(), wrong.error().text());

  ASSERT_TRUE(testsupport::writeWholeFile(path, "plain text", 0600));
  auto foreign = store_->Get("account");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), "cannot read " + path + ": not a credentials file");

  // A file moved to another key's name does not open: the key is sealed in.
  ASSERT_TRUE(testsupport::writeWholeFile(dir_ / "other.cred", sealed, 0600));
  EXPECT_FALSE(store_->Get("other"));
}

// What stands at an item's path and is no record (not a regular file, or larger than any
// record) is neither waited on nor read whole: it is an unreadable record, as a foreign file
// is. Waited on, a FIFO without a writer would hold the first account lookup of every job for
// ever; read whole, a sparse 30 GB file (no disk used) would end it with std::bad_alloc.
TEST_F(FileStoreTest, WhatIsNoRecordIsAnUnreadableRecord) {
  const std::string path = dir_ / "account.cred";
  std::vector<testsupport::OddFile> odd = testsupport::oddFiles();
  odd.push_back(testsupport::sparseFile("a sparse file of 30 GB", off_t(30) << 30));
  odd.push_back(testsupport::sparseFile("one byte past the limit", off_t(credstore::kMaxRecordBytes) + 1));
  for (const auto& o : odd) {
    SCOPED_TRACE(o.kind);
    fs::remove_all(path);
    o.make(path);
    util::Result<Item> got;
    ASSERT_TRUE(testsupport::finishesWithin(std::chrono::seconds(5), path, [&] { got = store_->Get("account"); }))
        << "the read blocked";
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "cannot read " + path + ": not a credentials file");
    EXPECT_FALSE(util::is(got.error(), credstore::ErrKeyNotFound));
    EXPECT_EQ(testsupport::fileTypeAt(path), o.type) << "left where it is";
  }
  // A record in its place is read again.
  fs::remove_all(path);
  ASSERT_TRUE(store_->Set(makeItem("account", "back")));
  EXPECT_EQ(store_->Get("account")->data, "back");
}

TEST_F(FileStoreTest, PassphraseIsAskedOnEveryReadAndWrite) {
  ASSERT_TRUE(store_->Set(makeItem("k", "1")));
  ASSERT_TRUE(store_->Get("k"));
  ASSERT_TRUE(store_->Get("k"));
  EXPECT_EQ(pass_.calls, 3);
  EXPECT_EQ(pass_.lastPrompt, "Enter passphrase to unlock \"" + dir_.path() + "\"");
  EXPECT_FALSE(store_->Get("missing"));  // asked even when the item does not exist
  EXPECT_EQ(pass_.calls, 4);
  ASSERT_TRUE(store_->Remove("k"));  // removing reads and writes no item
  EXPECT_EQ(pass_.calls, 4);

  // The callback's failure comes back unchanged, and nothing is written.
  pass_.failWith = util::newError(
      "keychain passphrase is required when not running in interactive mode; use the \"--keychain-passphrase\" flag");
  auto got = store_->Get("k");
  for (util::Status result : {store_->Set(makeItem("k", "2")), got ? util::Status() : util::fail(got.error())}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().same(pass_.failWith));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(FileStoreTest, SetCreatesAMissingDirectoryPrivately) {
  const std::string nested = dir_ / "config/store";
  auto store = credstore::openFileStore(util::NewOperatingSystem(), nested, pass_.func(), 10);
  ASSERT_TRUE(store->Set(makeItem("account", "x")));
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(store->Get("account")->data, "x");
}

TEST_F(FileStoreTest, KeysStayInsideTheDirectory) {
  for (const std::string key : {"../escape", "/etc/passwd", "a/b", ".hidden", "..", "cookies", "sp ace%"}) {
    ASSERT_TRUE(store_->Set(makeItem(key, key))) << key;
    EXPECT_EQ(store_->Get(key)->data, key) << key;
  }
  auto names = files();
  EXPECT_EQ(names.size(), 7u);
  for (const auto& n : names) {
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_NE(n[0], '.') << n;
    EXPECT_TRUE(n.ends_with(".cred")) << n;
  }
  EXPECT_FALSE(fs::exists(dir_.path() + "/../escape"));
  EXPECT_FALSE(fs::exists(dir_ / "cookies"));
}

TEST(FileNameForKeyTest, Encoding) {
  struct Case {
    std::string key, name;
  };
  for (const Case& c : std::vector<Case>{
           {"account", "account.cred"},
           {"A_z-09", "A_z-09.cred"},
           {"../x", "%2E%2E%2Fx.cred"},
           {"a.cred", "a%2Ecred.cred"},
           {"%41", "%2541.cred"},  // "%" itself is encoded, so names never collide
           {std::string("\0\xff", 2), "%00%FF.cred"},
       }) {
    auto got = credstore::fileNameForKey(c.key);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.name);
  }
  EXPECT_EQ(credstore::fileNameForKey("").error().text(), "the item key is empty");
  EXPECT_TRUE(credstore::fileNameForKey(std::string(239, 'a')));
  EXPECT_EQ(credstore::fileNameForKey(std::string(240, 'a')).error().text(), "the item key is too long");
  EXPECT_EQ(credstore::fileNameForKey(std::string(81, '/')).error().text(), "the item key is too long");
}

}  // namespace
