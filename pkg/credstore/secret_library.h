// libsecret, with the GLib and GIO functions this backend calls, loaded when the backend is
// first used: a start without a session bus never loads them, and they stay out of the global
// symbol scope that the window's OpenGL driver is bound against.
#pragma once

#include <libsecret/secret.h>

#include "pkg/util/error.h"

namespace credstore {

struct SecretLibrary {
  decltype(&::secret_password_lookup_binary_sync) password_lookup_binary_sync;
  decltype(&::secret_password_store_binary_sync) password_store_binary_sync;
  decltype(&::secret_password_clear_sync) password_clear_sync;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::g_error_free) error_free;
  decltype(&::g_bus_get_sync) bus_get_sync;
  decltype(&::g_dbus_connection_call_sync) dbus_connection_call_sync;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_variant_unref) variant_unref;
};

// The library, loaded by the first call for the whole process. When it cannot be loaded
// every call fails with "cannot load libsecret-1.so.0: <reason>".
util::Result<const SecretLibrary*> secretLibrary();

}  // namespace credstore
