/*
 * Signs out by deleting the saved account from the key store, wrapping any failure.
 */
#include "pkg/appstore/appstore_record.h"

namespace appstore {

util::Status appstore::Revoke() {
  if (auto removed = keychain_->Remove(kAccountKey); !removed)
    return util::fail(util::errorf("failed to remove account from keychain: %w", removed.error()));
  return {};
}

}  // namespace appstore
