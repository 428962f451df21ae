/*
 * Reads the stored account from the keychain under kAccountKey and decodes its JSON, wrapping each
 * failure with the step that failed.
 */
#include "pkg/appstore/appstore_record.h"

namespace appstore {

util::Result<AccountInfoOutput> appstore::AccountInfo() {
  auto data = keychain_->Get(kAccountKey);
  if (!data) return util::fail(util::errorf("failed to get account: %w", data.error()));
  auto account = accountFromJson(*data);
  if (!account) return util::fail(util::errorf("failed to unmarshal json: %w", account.error()));
  return AccountInfoOutput{std::move(*account)};
}

}  // namespace appstore
