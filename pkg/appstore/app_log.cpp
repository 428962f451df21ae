/*
 * Writes each App field under its log key: id, bundleID, name, version, price.
 */
#include "pkg/appstore/app_log.h"

namespace appstore {

void appLogObject::MarshalLogObject(wlog::Event& e) const {
  e.Int64("id", app_.ID)
      .Str("bundleID", app_.BundleID)
      .Str("name", app_.Name)
      .Str("version", app_.Version)
      .Float64("price", app_.Price);
}

}  // namespace appstore
