/*
 * Opens the backend module's shared library, binds its one entry function and returns a copy of
 * the table that the function hands back.
 */
#include "app/backend_module.h"

#include "pkg/util/shared_library.h"

namespace app {

util::Result<BackendModule> loadBackendModule(const std::string& path) {
  auto lib = util::SharedLibrary::open({path.c_str()});
  if (!lib) return util::fail(lib.error());
  BackendModuleEntry entry = nullptr;
  lib->bind(entry, kBackendModuleEntry);
  if (auto st = lib->status(); !st) return util::fail(st.error());
  const BackendModule* table = entry();
  // A null table, another version or an unset function pointer are all reported as another build.
  if (!table || table->version != kBackendModuleVersion || !table->newKespClient || !table->callWithin)
    return util::fail(util::newError(path + " is of another build"));
  return *table;
}

}  // namespace app
