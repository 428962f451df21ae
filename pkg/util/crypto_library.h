// libcrypto, loaded on the first digest, cipher, key derivation or random bytes instead of at
// start: mapping and relocating it before main cost the program's start about a millisecond.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "pkg/util/error.h"

namespace util {

// The functions of libcrypto the program calls, under their own names.
struct CryptoLibrary {
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::ERR_error_string_n) ERR_error_string_n;
  decltype(&::ERR_get_error) ERR_get_error;
  decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl;
  decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
  decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
  decltype(&::EVP_CipherInit_ex) EVP_CipherInit_ex;
  decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex;
  decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex;
  decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex;
  decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
  decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_PBE_scrypt) EVP_PBE_scrypt;
  decltype(&::EVP_PKEY_CTX_add1_hkdf_info) EVP_PKEY_CTX_add1_hkdf_info;
  decltype(&::EVP_PKEY_CTX_free) EVP_PKEY_CTX_free;
  decltype(&::EVP_PKEY_CTX_new_id) EVP_PKEY_CTX_new_id;
  decltype(&::EVP_PKEY_CTX_set1_hkdf_key) EVP_PKEY_CTX_set1_hkdf_key;
  decltype(&::EVP_PKEY_CTX_set1_hkdf_salt) EVP_PKEY_CTX_set1_hkdf_salt;
  decltype(&::EVP_PKEY_CTX_set_hkdf_md) EVP_PKEY_CTX_set_hkdf_md;
  decltype(&::EVP_PKEY_derive) EVP_PKEY_derive;
  decltype(&::EVP_PKEY_derive_init) EVP_PKEY_derive_init;
  decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm;
  decltype(&::EVP_md5) EVP_md5;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::OPENSSL_cleanse) OPENSSL_cleanse;
  decltype(&::RAND_bytes) RAND_bytes;
};

// libcrypto's functions, loaded by the first call for the whole process: "cannot load
// libcrypto.so.3: <reason>" or "libcrypto.so.3 has no function <name>" when it cannot be
// (on macOS the path of the build's libcrypto instead of libcrypto.so.3).
Result<const CryptoLibrary*> cryptoLibrary();

}  // namespace util
