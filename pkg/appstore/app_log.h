// The structured-log form of an App: "id", "bundleID", "name", "version", "price".
#pragma once

#include "pkg/appstore/app.h"
#include "pkg/log/logger.h"

namespace appstore {

// Writes an App as a nested log object, e.g. logger->Log().Object("app", appLogObject(app)).
class appLogObject : public wlog::ObjectMarshaler {
 public:
  explicit appLogObject(const App& app) : app_(app) {}
  void MarshalLogObject(wlog::Event& e) const override;

 private:
  const App& app_;
};

}  // namespace appstore
