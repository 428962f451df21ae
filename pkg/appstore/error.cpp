/*
 * Defines the store client's sentinel errors, each made once, and builds store Error records that
 * wrap an underlying error together with the store's metadata.
 */
#include "pkg/appstore/error.h"

namespace appstore {

const util::Error ErrLicenseIsRequired = util::newError("license is required");
const util::Error ErrAuthCodeIsRequired = util::newError("auth code is required");
const util::Error ErrPasswordTokenIsExpired = util::newError("password token is expired");
const util::Error ErrSubscriptionRequired = util::newError("subscription required");
const util::Error ErrItemIsTemporarilyUnavailable = util::newError("item is temporarily unavailable");

util::Error newStoreError(std::any metadata, util::Error underlyingError) {
  return util::Error::makeOpaque(std::move(underlyingError), std::move(metadata));
}

// Builds a plain error from the text and wraps it as the other overload does.
util::Error newStoreError(std::any metadata, std::string text) {
  return newStoreError(std::move(metadata), util::newError(std::move(text)));
}

}  // namespace appstore
