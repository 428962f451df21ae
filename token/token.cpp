/*
 * Seals a short text with AES-256-GCM under a key made fresh for each seal. Encrypt draws a
 * 12-byte random nonce and uses it twice: as the HKDF salt that turns secret and label into a key,
 * and as the GCM nonce. It then encrypts the 4-byte big-endian time and the text in place, appends
 * the tag and hex-encodes the whole buffer. Decrypt reverses these steps: it decodes the hex,
 * checks the length, derives the same key from the leading nonce, decrypts in place and verifies
 * the tag before it splits the time from the text.
 */
#include "token/token.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "pkg/util/crypto_library.h"
#include "pkg/util/string.h"

namespace token {

const util::Error ErrTooShort = util::newError("encrypted data too short");
const util::Error ErrAuthentication = util::newError("cipher: message authentication failed");
const util::Error ErrInvalidHexByte = util::newError("hex: invalid byte");
const util::Error ErrOddLengthHex = util::newError("hex: odd length hex string");

namespace {

constexpr size_t nonceSize = 12;
constexpr size_t timeSize = 4;
constexpr size_t tagSize = 16;
constexpr size_t keySize = 32;
// 12 + 4 + 16 = 32 bytes, so a text of n bytes seals to n + 32 bytes.
constexpr size_t overhead = nonceSize + timeSize + tagSize;

using Bytes = std::vector<unsigned char>;

// The text of OpenSSL's latest error, for the rare failures of the library itself.
util::Error opensslError(const util::CryptoLibrary& c, const char* what) {
  // ERR_get_error returns 0 on an empty queue, and then buf keeps "unknown error". Clearing the
  // queue stops stale entries from leaking into the text of a later failure.
  unsigned long code = c.ERR_get_error();
  char buf[256] = "unknown error";
  if (code) c.ERR_error_string_n(code, buf, sizeof buf);
  c.ERR_clear_error();
  return util::newError(util::sprintf("%s: %s", what, buf));
}

// The salt is read as exactly nonceSize bytes from salt. Callers pass the start of the sealed
// buffer, which is the nonce, so each seal gets its own key.
util::Result<Bytes> deriveKey(const util::CryptoLibrary& c, std::string_view secret, const unsigned char* salt,
                              std::string_view label) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(c.EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  c.EVP_PKEY_CTX_free);
  Bytes key(keySize);
  size_t len = key.size();
  // An empty secret or label is legal HKDF input; OpenSSL wants a non-null pointer for it.
  static const unsigned char none = 0;
  auto ptr = [](std::string_view s) { return s.empty() ? &none : reinterpret_cast<const unsigned char*>(s.data()); };
  // The chain stops at the first failing call, and unique_ptr frees ctx on every path. Any output
  // length other than 32 also counts as a failure.
  if (!ctx || c.EVP_PKEY_derive_init(ctx.get()) <= 0 || c.EVP_PKEY_CTX_set_hkdf_md(ctx.get(), c.EVP_sha256()) <= 0 ||
      c.EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt, nonceSize) <= 0 ||
      c.EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ptr(secret), static_cast<int>(secret.size())) <= 0 ||
      c.EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), ptr(label), static_cast<int>(label.size())) <= 0 ||
      c.EVP_PKEY_derive(ctx.get(), key.data(), &len) <= 0 || len != keySize)
    return util::fail(opensslError(c, "hkdf"));
  return key;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Setup takes two init calls. The first only selects the cipher, so that the 12-byte IV length can
// be set before the second call loads the key and nonce. encrypt chooses the direction.
util::Result<CipherCtx> gcm(const util::CryptoLibrary& c, const Bytes& key, const unsigned char* nonce, bool encrypt) {
  CipherCtx ctx(c.EVP_CIPHER_CTX_new(), c.EVP_CIPHER_CTX_free);
  if (!ctx || c.EVP_CipherInit_ex(ctx.get(), c.EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      c.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) != 1 ||
      c.EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce, encrypt) != 1)
    return util::fail(opensslError(c, "aes-256-gcm"));
  return ctx;
}

// -1 marks any character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte as the error shows it: U+0067 'g', or U+000A for a byte that does not print.
std::string byteText(unsigned char c) {
  // "U+%04X" of a byte is at most 6 characters, so 8 bytes always fit it with the NUL. For
  // example, 0x67 gives "U+0067 'g'" and 0x0A gives only "U+000A".
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string s = code;
  if (c >= 0x20 && c < 0x7f) s += util::sprintf(" '%s'", std::string(1, static_cast<char>(c)));
  return s;
}

// "0g1" fails on 'g' inside the first pair. "01a" decodes 0x01, and because 'a' is a valid digit
// it gets ErrOddLengthHex. "01z" reports 'z'. An empty string decodes to no bytes, and Decrypt
// then rejects that as too short.
util::Result<Bytes> decodeHex(std::string_view hex) {
  // As the common decoders do: a bad digit in the pairs is reported before an odd length.
  Bytes out(hex.size() / 2);
  // The bound i + 1 < size stops before an unpaired last digit, which the length check below
  // handles.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hexValue(hex[i]), lo = hexValue(hex[i + 1]);
    if (hi < 0) return util::fail(util::errorf("%w: %s", ErrInvalidHexByte, byteText(hex[i])));
    if (lo < 0) return util::fail(util::errorf("%w: %s", ErrInvalidHexByte, byteText(hex[i + 1])));
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (hex.size() % 2 != 0) {
    if (hexValue(hex.back()) < 0) return util::fail(util::errorf("%w: %s", ErrInvalidHexByte, byteText(hex.back())));
    return util::fail(ErrOddLengthHex);
  }
  return out;
}

}  // namespace

util::Result<std::string> Encrypt(std::string_view secret, std::string_view label, std::string_view text) {
  auto lib = util::cryptoLibrary();
  if (!lib) return util::fail(lib.error());
  const util::CryptoLibrary& c = **lib;
  // The buffer holds the whole sealed form: the nonce at 0..11, the time at 12..15, the text from
  // 16 on, and the tag written last.
  Bytes buf(text.size() + overhead);
  if (c.RAND_bytes(buf.data(), nonceSize) != 1) return util::fail(opensslError(c, "random source"));
  // The two casts keep the time in seconds modulo 2^32.
  auto now = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
  buf[12] = static_cast<unsigned char>(now >> 24);
  buf[13] = static_cast<unsigned char>(now >> 16);
  buf[14] = static_cast<unsigned char>(now >> 8);
  buf[15] = static_cast<unsigned char>(now);
  std::copy(text.begin(), text.end(), buf.begin() + nonceSize + timeSize);

  // buf.data() points at the nonce just drawn. It serves as both the HKDF salt and the GCM nonce.
  auto key = deriveKey(c, secret, buf.data(), label);
  if (!key) return util::fail(key.error());
  auto ctx = gcm(c, *key, buf.data(), true);
  if (!ctx) return util::fail(ctx.error());
  unsigned char* plain = buf.data() + nonceSize;
  int plainLen = static_cast<int>(timeSize + text.size());
  int outLen = 0, finalLen = 0;
  // Encryption runs in place over the time and text, plainLen = 4 + n bytes. GCM outputs as many
  // bytes as it takes in, so the tag lands right after them, at offset 16 + n.
  if (c.EVP_EncryptUpdate(ctx->get(), plain, &outLen, plain, plainLen) != 1 ||
      c.EVP_EncryptFinal_ex(ctx->get(), plain + outLen, &finalLen) != 1 ||
      c.EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, tagSize, plain + plainLen) != 1)
    return util::fail(opensslError(c, "aes-256-gcm"));

  return util::hexLower(buf.data(), buf.size());
}

util::Result<Opened> Decrypt(std::string_view secret, std::string_view label, std::string_view sealed) {
  auto bytes = decodeHex(sealed);
  if (!bytes) return util::fail(bytes.error());
  Bytes& buf = *bytes;
  // Checking this first guarantees bodyLen >= 4, so the time field exists. For example, 32 bytes
  // give bodyLen 4 and an empty text.
  if (buf.size() < overhead) return util::fail(ErrTooShort);
  auto lib = util::cryptoLibrary();
  if (!lib) return util::fail(lib.error());
  const util::CryptoLibrary& c = **lib;

  auto key = deriveKey(c, secret, buf.data(), label);
  if (!key) return util::fail(key.error());
  auto ctx = gcm(c, *key, buf.data(), false);
  if (!ctx) return util::fail(ctx.error());
  unsigned char* body = buf.data() + nonceSize;
  // bodyLen leaves out the nonce and the tag and covers only the time and text.
  int bodyLen = static_cast<int>(buf.size() - nonceSize - tagSize);
  int outLen = 0, finalLen = 0;
  if (c.EVP_DecryptUpdate(ctx->get(), body, &outLen, body, bodyLen) != 1)
    return util::fail(opensslError(c, "aes-256-gcm"));
  // The tag must be set before DecryptFinal_ex, because that is where GCM compares it.
  if (c.EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, tagSize, body + bodyLen) != 1)
    return util::fail(opensslError(c, "aes-256-gcm"));
  // A failure here means the tag did not match: a different secret or label, or altered data. It
  // is reported as ErrAuthentication, and the OpenSSL queue is cleared.
  if (c.EVP_DecryptFinal_ex(ctx->get(), body + outLen, &finalLen) != 1) {
    c.ERR_clear_error();
    return util::fail(ErrAuthentication);
  }

  Opened out;
  // Rebuilds the big-endian time from bytes 0..3 of the decrypted body.
  out.time = static_cast<uint64_t>(body[0]) << 24 | static_cast<uint64_t>(body[1]) << 16 |
             static_cast<uint64_t>(body[2]) << 8 | static_cast<uint64_t>(body[3]);
  out.text.assign(reinterpret_cast<const char*>(body + timeSize), bodyLen - timeSize);
  return out;
}

}  // namespace token
