// The backend module's entry: the module (libwendlecroft_backend.so) is this file with the
// backend channel (backend_channel.cpp) linked in.
#include "app/backend_module.h"

namespace {

const app::BackendModule kModule{app::kBackendModuleVersion, &app::newBackendKespClient, &app::callWithin};

}  // namespace

extern "C" __attribute__((visibility("default"))) const app::BackendModule* wendlecroft_backend_module() {
  return &kModule;
}
