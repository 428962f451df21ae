/*
 * Implements the Secret Service keyring backend over a libsecret that is loaded at run time. Each
 * Get, Set and Remove first fetches the process-wide library through loaded(), then calls
 * libsecret's synchronous password functions with the one fixed schema, matching items by
 * "service" (the name the keyring was opened with) and "key". GError results become util errors
 * through fromGError, which also frees them. secretServiceAvailable reads only the environment
 * before it loads anything, then pings the service on the session bus.
 */
#include "pkg/credstore/secretservice.h"

#include "pkg/credstore/secret_library.h"

namespace credstore {

namespace {

const SecretSchema* schema() {
  // Built on first use and kept for the whole process, so the returned pointer stays valid for
  // every libsecret call; the entry with a null name ends the attribute list.
  static const SecretSchema s = {
      "org.wendlecroft.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &s;
}

// Takes ownership of err and frees it, so callers must not touch it afterwards; a null err still
// gives "secret service: <what>".
util::Error fromGError(const SecretLibrary& lib, GError* err, const char* what) {
  std::string text = std::string("secret service: ") + what;
  if (err && err->message) text += std::string(": ") + err->message;
  if (err) lib.error_free(err);
  return util::newError(std::move(text));
}

util::Result<const SecretLibrary*> loaded() {
  auto lib = secretLibrary();
  // Adds the "secret service:" prefix to a load failure, so each operation reports it the same
  // way.
  if (!lib) return util::fail(util::errorf("secret service: %w", lib.error()));
  return lib;
}

// Decides from the environment alone, without connecting: an explicit bus address, or a socket at
// $XDG_RUNTIME_DIR/bus. A path that is missing, fails Stat or is not a socket counts as no bus.
bool sessionBusConfigured(const util::OperatingSystem& os) {
  if (!os.Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = os.Getenv("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  auto bus = os.Stat(runtime + "/bus");
  return bus && bus->isSocket;
}

class secretService final : public Keyring {
 public:
  explicit secretService(std::string service) : service_(std::move(service)) {}

  util::Result<Item> Get(const std::string& key) override {
    auto l = loaded();
    if (!l) return util::fail(l.error());
    const SecretLibrary& lib = **l;
    GError* err = nullptr;
    // The attribute pairs are variadic and must end with nullptr.
    SecretValue* value = lib.password_lookup_binary_sync(schema(), nullptr, &err, "service", service_.c_str(), "key",
                                                         key.c_str(), nullptr);
    // The error is checked before the value, because a failed lookup also returns null.
    if (err) return util::fail(fromGError(lib, err, "failed to look up the item"));
    // No error and no value means that no item matches both attributes.
    if (!value) return util::fail(ErrKeyNotFound);
    gsize len = 0;
    const gchar* bytes = lib.value_get(value, &len);
    Item item;
    item.key = key;
    // Copied with its length, so zero bytes in binary data survive; the bytes belong to value,
    // which is released only after the copy.
    item.data.assign(bytes, len);
    lib.value_unref(value);
    return item;
  }

  util::Status Remove(const std::string& key) override {
    auto l = loaded();
    if (!l) return util::fail(l.error());
    const SecretLibrary& lib = **l;
    GError* err = nullptr;
    gboolean removed =
        lib.password_clear_sync(schema(), nullptr, &err, "service", service_.c_str(), "key", key.c_str(), nullptr);
    if (err) return util::fail(fromGError(lib, err, "failed to remove the item"));
    // A false result without an error means that nothing matched.
    if (!removed) return util::fail(ErrKeyNotFound);
    return {};
  }

  util::Status Set(const Item& item) override {
    auto l = loaded();
    if (!l) return util::fail(l.error());
    const SecretLibrary& lib = **l;
    // Default label: key "token" under service "app" gives "token (app)".
    std::string label = item.label.empty() ? item.key + " (" + service_ + ")" : item.label;
    SecretValue* value =
        lib.value_new(item.data.data(), static_cast<gssize>(item.data.size()), "application/octet-stream");
    GError* err = nullptr;
    gboolean ok = lib.password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                 &err, "service", service_.c_str(), "key", item.key.c_str(), nullptr);
    lib.value_unref(value);
    // A false result with a null err still fails, with the bare "failed to store the item" text.
    if (err || !ok) return util::fail(fromGError(lib, err, "failed to store the item"));
    return {};
  }

 private:
  std::string service_;
};

}  // namespace

// The library is loaded only once a bus looks configured, and the bus is only connected to, never
// started.
bool secretServiceAvailable(const util::OperatingSystem& os, std::chrono::milliseconds timeout) {
  if (!sessionBusConfigured(os)) return false;
  auto l = secretLibrary();
  if (!l) return false;
  const SecretLibrary& lib = **l;
  GError* err = nullptr;
  GDBusConnection* bus = lib.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) lib.error_free(err);
    return false;
  }
  // Pings the service's well-known name through the standard Peer interface; timeout is passed in
  // milliseconds.
  GVariant* reply = lib.dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, &err);
  lib.object_unref(bus);
  if (!reply) {
    if (err) lib.error_free(err);
    return false;
  }
  lib.variant_unref(reply);
  return true;
}

// Loads nothing here: every operation loads the library itself and fails there if it cannot.
std::shared_ptr<Keyring> openSecretService(std::string serviceName) {
  return std::make_shared<secretService>(std::move(serviceName));
}

}  // namespace credstore
