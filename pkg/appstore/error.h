// The store client's error conventions: the Error record and the sentinel errors.
//
// A store Error keeps what the store answered (Metadata) beside the error that says
// what went wrong (underlyingError). It is an opaque util::Error node: its text is the
// underlying error's text, and util::is() does not look inside it.
#pragma once

#include <any>
#include <string>

#include "pkg/util/error.h"

namespace appstore {

// Sentinels, made once, recognised by identity.
extern const util::Error ErrLicenseIsRequired;             // "license is required"
extern const util::Error ErrAuthCodeIsRequired;            // "auth code is required"
extern const util::Error ErrPasswordTokenIsExpired;        // "password token is expired"
extern const util::Error ErrSubscriptionRequired;          // "subscription required"
extern const util::Error ErrItemIsTemporarilyUnavailable;  // "item is temporarily unavailable"

// An Error record with the given diagnostic value and underlying error.
util::Error newStoreError(std::any metadata, util::Error underlyingError);
// The same with a plain underlying error of the given text.
util::Error newStoreError(std::any metadata, std::string text);

// The Metadata of a store Error when it holds a T; null for any other error or type.
template <class T>
const T* storeErrorMetadata(const util::Error& err) {
  const std::any* m = err.metadata();
  return m ? std::any_cast<T>(m) : nullptr;
}

// The underlying error of a store Error (absent for every other error).
inline util::Error storeErrorUnderlying(const util::Error& err) { return err.opaque() ? err.inner() : util::Error(); }

}  // namespace appstore
