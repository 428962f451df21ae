#include "pkg/credstore/secret_library.h"

#include "pkg/util/shared_library.h"

namespace credstore {

namespace {

util::Result<SecretLibrary> load() {
  // GLib and GIO come with libsecret: their functions are found through it.
  auto lib = util::SharedLibrary::open({"libsecret-1.so.0", "libsecret-1.0.dylib"});
  if (!lib) return util::fail(lib.error());
  SecretLibrary out{};
  WENDLECROFT_SECRET_FUNCTIONS(WENDLECROFT_BIND_FUNCTION)
  if (auto st = lib->status(); !st) return util::fail(st.error());
  return out;
}

}  // namespace

util::Result<const SecretLibrary*> secretLibrary() { return util::loadedOnce<load>(); }

}  // namespace credstore
