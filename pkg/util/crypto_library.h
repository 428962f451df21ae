// libcrypto, loaded on the first digest, cipher, key derivation or random bytes instead of at
// start: mapping and relocating it before main cost the program's start about a millisecond.
// The backend module maps libcrypto too, but only once the first page shows (prepareBackend),
// so loading it here still keeps it out of the start before the window: linked at start, the
// dynamic loader took 0.74 instead of 0.50 million cycles and the start up to the window
// 6.1 instead of 4.8 ms at best (17.0 against 20.0 ms median on a loaded machine).
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "pkg/util/error.h"
#include "pkg/util/shared_library.h"

namespace util {

// Each function once, as X(prefix, name) for prefix##name (see shared_library.h).
#define WENDLECROFT_CRYPTO_FUNCTIONS(X) \
  X(, ERR_clear_error)                  \
  X(, ERR_error_string_n)               \
  X(, ERR_get_error)                    \
  X(, EVP_CIPHER_CTX_ctrl)              \
  X(, EVP_CIPHER_CTX_free)              \
  X(, EVP_CIPHER_CTX_new)               \
  X(, EVP_CipherInit_ex)                \
  X(, EVP_DecryptFinal_ex)              \
  X(, EVP_DecryptInit_ex)               \
  X(, EVP_DecryptUpdate)                \
  X(, EVP_DigestFinal_ex)               \
  X(, EVP_DigestInit_ex)                \
  X(, EVP_DigestUpdate)                 \
  X(, EVP_EncryptFinal_ex)              \
  X(, EVP_EncryptInit_ex)               \
  X(, EVP_EncryptUpdate)                \
  X(, EVP_MD_CTX_free)                  \
  X(, EVP_MD_CTX_new)                   \
  X(, EVP_PBE_scrypt)                   \
  X(, EVP_PKEY_CTX_add1_hkdf_info)      \
  X(, EVP_PKEY_CTX_free)                \
  X(, EVP_PKEY_CTX_new_id)              \
  X(, EVP_PKEY_CTX_set1_hkdf_key)       \
  X(, EVP_PKEY_CTX_set1_hkdf_salt)      \
  X(, EVP_PKEY_CTX_set_hkdf_md)         \
  X(, EVP_PKEY_derive)                  \
  X(, EVP_PKEY_derive_init)             \
  X(, EVP_aes_256_gcm)                  \
  X(, EVP_md5)                          \
  X(, EVP_sha256)                       \
  X(, OPENSSL_cleanse)                  \
  X(, RAND_bytes)

// The functions of libcrypto the program calls, under their own names (the empty prefix).
struct CryptoLibrary {
  WENDLECROFT_CRYPTO_FUNCTIONS(WENDLECROFT_DECLARE_FUNCTION)
};

// libcrypto's functions, loaded by the first call for the whole process: "cannot load
// libcrypto.so.3: <reason>" or "libcrypto.so.3 has no function <name>" when it cannot be
// (on macOS the path of the build's libcrypto instead of libcrypto.so.3).
Result<const CryptoLibrary*> cryptoLibrary();

}  // namespace util
