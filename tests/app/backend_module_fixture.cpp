// Modules that the backend module's loader must refuse: one of another build (its table has
// another version) and one without the entry.
#include "app/backend_module.h"

#ifndef WITHOUT_ENTRY
namespace {
util::Result<std::shared_ptr<pb::KespAClient>> noClient(const tolvane::BackendSettings&) {
  return util::fail(util::newError("the fixture makes no client"));
}
const app::BackendModule kModule{app::kBackendModuleVersion + 1, &noClient};
}  // namespace

extern "C" __attribute__((visibility("default"))) const app::BackendModule* wendlecroft_backend_module() {
  return &kModule;
}
#else
extern "C" __attribute__((visibility("default"))) int wendlecroft_backend_something_else() { return 0; }
#endif
