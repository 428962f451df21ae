#include "pkg/util/crypto_library.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every function of the table is bound (a missing one fails the load), and they are
// libcrypto's: the known MD5 and SHA-256 of "abc".
TEST(CryptoLibraryTest, LoadsOnceAndItsFunctionsDigest) {
  auto lib = util::cryptoLibrary();
  ASSERT_TRUE(lib) << lib.error().text();
  auto again = util::cryptoLibrary();
  ASSERT_TRUE(again);
  EXPECT_EQ(*lib, *again);
  const util::CryptoLibrary& c = **lib;

  struct Case {
    const EVP_MD* md;
    const char* want;
  };
  for (const Case& k : {Case{c.EVP_md5(), "900150983cd24fb0d6963f7d28e17f72"},
                        Case{c.EVP_sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}) {
    EVP_MD_CTX* ctx = c.EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    ASSERT_EQ(c.EVP_DigestInit_ex(ctx, k.md, nullptr), 1);
    ASSERT_EQ(c.EVP_DigestUpdate(ctx, "abc", 3), 1);
    ASSERT_EQ(c.EVP_DigestFinal_ex(ctx, d, &len), 1);
    c.EVP_MD_CTX_free(ctx);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
      hex += "0123456789abcdef"[d[i] >> 4];
      hex += "0123456789abcdef"[d[i] & 15];
    }
    EXPECT_EQ(hex, k.want);
  }
}

}  // namespace
