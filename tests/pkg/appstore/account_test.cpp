// AccountInfo and Revoke over a real keychain (the credentials store's file backend).
#include <gtest/gtest.h>

#include "pkg/credstore/credstore.h"
#include "tests/pkg/appstore/store_fixture.h"

namespace appstoretest {
namespace {

// The keyring backend's text for a missing item, which ends each not-found error chain below.
const std::string kNotFound = "The specified item could not be found in the keyring";

TEST_F(StoreTest, AccountInfoBeforeAnyLoginFails) {
  auto info = store_->AccountInfo();
  ASSERT_FALSE(info);
  // Both wrappings appear in order, and util::is still finds ErrKeyNotFound beneath them.
  EXPECT_EQ(info.error().text(), "failed to get account: failed to get item: " + kNotFound);
  EXPECT_TRUE(util::is(info.error(), credstore::ErrKeyNotFound));
}

TEST_F(StoreTest, AccountInfoReadsPartialItemsAndIgnoresUnknownKeys) {
  // Unknown keys are skipped, even with nested values, and absent keys leave their fields empty.
  storeAccount(R"({"email":"a@b.c","storeFront":"143465-19,29","futureKey":{"x":[1,2]},"password":"pw"})");
  auto info = store_->AccountInfo();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->Account.Email, "a@b.c");
  EXPECT_EQ(info->Account.StoreFront, "143465-19,29");
  EXPECT_EQ(info->Account.Password, "pw");
  EXPECT_EQ(info->Account.PasswordToken, "");
  EXPECT_EQ(info->Account.DirectoryServicesID, "");
  EXPECT_EQ(info->Account.Name, "");
}

TEST_F(StoreTest, AccountInfoRejectsDataThatIsNotAnAccount) {
  // Empty data, non-JSON, a JSON array, a field of the wrong type and a cut-off object: each one
  // fails with the unmarshal prefix.
  for (const char* data : {"", "not json", "[]", R"({"email":5})", R"({"email":"a")"}) {
    storeAccount(data);
    auto info = store_->AccountInfo();
    ASSERT_FALSE(info) << data;
    EXPECT_TRUE(info.error().text().starts_with("failed to unmarshal json: ")) << info.error().text();
  }
}

TEST_F(StoreTest, RevokeRemovesTheItemOnceThenFails) {
  storeAccount(R"({"email":"a@b.c"})");
  ASSERT_TRUE(store_->AccountInfo());
  ASSERT_TRUE(store_->Revoke());
  EXPECT_FALSE(store_->AccountInfo());
  // Once the item is gone, storedAccount reports the keychain lookup's error.
  EXPECT_EQ(storedAccount(), "error: " + kNotFound);

  // A second Revoke finds nothing and fails with the removal wrapped around the same not-found
  // error.
  auto again = store_->Revoke();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "failed to remove account from keychain: failed to remove item: " + kNotFound);
  EXPECT_TRUE(util::is(again.error(), credstore::ErrKeyNotFound));
}

}  // namespace
}  // namespace appstoretest
