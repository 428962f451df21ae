#include "pkg/credstore/secret_library.h"

#include "pkg/util/shared_library.h"

namespace credstore {

namespace {

util::Result<SecretLibrary> load() {
  // GLib and GIO come with libsecret: their functions are found through it.
  auto lib = util::SharedLibrary::open({"libsecret-1.so.0", "libsecret-1.0.dylib"});
  if (!lib) return util::fail(lib.error());
  SecretLibrary s{};
  lib->bind(s.password_lookup_binary_sync, "secret_password_lookup_binary_sync");
  lib->bind(s.password_store_binary_sync, "secret_password_store_binary_sync");
  lib->bind(s.password_clear_sync, "secret_password_clear_sync");
  lib->bind(s.value_new, "secret_value_new");
  lib->bind(s.value_get, "secret_value_get");
  lib->bind(s.value_unref, "secret_value_unref");
  lib->bind(s.error_free, "g_error_free");
  lib->bind(s.bus_get_sync, "g_bus_get_sync");
  lib->bind(s.dbus_connection_call_sync, "g_dbus_connection_call_sync");
  lib->bind(s.object_unref, "g_object_unref");
  lib->bind(s.variant_unref, "g_variant_unref");
  if (auto st = lib->status(); !st) return util::fail(st.error());
  return s;
}

}  // namespace

util::Result<const SecretLibrary*> secretLibrary() { return util::loadedOnce<load>(); }

}  // namespace credstore
