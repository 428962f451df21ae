#include "pkg/util/crypto_library.h"

#include "pkg/util/shared_library.h"

namespace util {

namespace {

Result<CryptoLibrary> load() {
#ifdef WENDLECROFT_LIBCRYPTO_FILE
  // macOS: the build's own libcrypto, which lies outside the loader's search path.
  auto lib = SharedLibrary::open({WENDLECROFT_LIBCRYPTO_FILE});
#else
  auto lib = SharedLibrary::open({"libcrypto.so.3"});
#endif
  if (!lib) return fail(lib.error());
  CryptoLibrary out{};
  WENDLECROFT_CRYPTO_FUNCTIONS(WENDLECROFT_BIND_FUNCTION)
  if (auto st = lib->status(); !st) return fail(st.error());
  return out;
}

}  // namespace

Result<const CryptoLibrary*> cryptoLibrary() { return loadedOnce<load>(); }

}  // namespace util
