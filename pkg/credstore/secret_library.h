// libsecret, with the GLib and GIO functions this backend calls, loaded when the backend is
// first used: a start without a session bus never loads them, and they stay out of the global
// symbol scope that the window's OpenGL driver is bound against.
#pragma once

#include <libsecret/secret.h>

#include "pkg/util/error.h"
#include "pkg/util/shared_library.h"

// Each function once, as X(prefix, name) for prefix##name (see shared_library.h).
#define WENDLECROFT_SECRET_FUNCTIONS(X)   \
  X(secret_, password_lookup_binary_sync) \
  X(secret_, password_store_binary_sync)  \
  X(secret_, password_clear_sync)         \
  X(secret_, value_new)                   \
  X(secret_, value_get)                   \
  X(secret_, value_unref)                 \
  X(g_, error_free)                       \
  X(g_, bus_get_sync)                     \
  X(g_, dbus_connection_call_sync)        \
  X(g_, object_unref)                     \
  X(g_, variant_unref)

namespace credstore {

// The functions of libsecret, GLib and GIO this backend calls, without their prefixes.
struct SecretLibrary {
  WENDLECROFT_SECRET_FUNCTIONS(WENDLECROFT_DECLARE_FUNCTION)
};

// The library, loaded by the first call for the whole process. When it cannot be loaded
// every call fails with "cannot load libsecret-1.so.0: <reason>".
util::Result<const SecretLibrary*> secretLibrary();

}  // namespace credstore
