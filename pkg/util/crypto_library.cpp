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
  CryptoLibrary c{};
  lib->bind(c.ERR_clear_error, "ERR_clear_error");
  lib->bind(c.ERR_error_string_n, "ERR_error_string_n");
  lib->bind(c.ERR_get_error, "ERR_get_error");
  lib->bind(c.EVP_CIPHER_CTX_ctrl, "EVP_CIPHER_CTX_ctrl");
  lib->bind(c.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free");
  lib->bind(c.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
  lib->bind(c.EVP_CipherInit_ex, "EVP_CipherInit_ex");
  lib->bind(c.EVP_DecryptFinal_ex, "EVP_DecryptFinal_ex");
  lib->bind(c.EVP_DecryptInit_ex, "EVP_DecryptInit_ex");
  lib->bind(c.EVP_DecryptUpdate, "EVP_DecryptUpdate");
  lib->bind(c.EVP_DigestFinal_ex, "EVP_DigestFinal_ex");
  lib->bind(c.EVP_DigestInit_ex, "EVP_DigestInit_ex");
  lib->bind(c.EVP_DigestUpdate, "EVP_DigestUpdate");
  lib->bind(c.EVP_EncryptFinal_ex, "EVP_EncryptFinal_ex");
  lib->bind(c.EVP_EncryptInit_ex, "EVP_EncryptInit_ex");
  lib->bind(c.EVP_EncryptUpdate, "EVP_EncryptUpdate");
  lib->bind(c.EVP_MD_CTX_free, "EVP_MD_CTX_free");
  lib->bind(c.EVP_MD_CTX_new, "EVP_MD_CTX_new");
  lib->bind(c.EVP_PBE_scrypt, "EVP_PBE_scrypt");
  lib->bind(c.EVP_PKEY_CTX_add1_hkdf_info, "EVP_PKEY_CTX_add1_hkdf_info");
  lib->bind(c.EVP_PKEY_CTX_free, "EVP_PKEY_CTX_free");
  lib->bind(c.EVP_PKEY_CTX_new_id, "EVP_PKEY_CTX_new_id");
  lib->bind(c.EVP_PKEY_CTX_set1_hkdf_key, "EVP_PKEY_CTX_set1_hkdf_key");
  lib->bind(c.EVP_PKEY_CTX_set1_hkdf_salt, "EVP_PKEY_CTX_set1_hkdf_salt");
  lib->bind(c.EVP_PKEY_CTX_set_hkdf_md, "EVP_PKEY_CTX_set_hkdf_md");
  lib->bind(c.EVP_PKEY_derive, "EVP_PKEY_derive");
  lib->bind(c.EVP_PKEY_derive_init, "EVP_PKEY_derive_init");
  lib->bind(c.EVP_aes_256_gcm, "EVP_aes_256_gcm");
  lib->bind(c.EVP_md5, "EVP_md5");
  lib->bind(c.EVP_sha256, "EVP_sha256");
  lib->bind(c.OPENSSL_cleanse, "OPENSSL_cleanse");
  lib->bind(c.RAND_bytes, "RAND_bytes");
  if (auto st = lib->status(); !st) return fail(st.error());
  return c;
}

}  // namespace

Result<const CryptoLibrary*> cryptoLibrary() { return loadedOnce<load>(); }

}  // namespace util
