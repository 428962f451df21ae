// The token cipher: seals a short text (the backend account token) under a key derived from
// a secret (the machine identifier) and a label, and records when it was sealed.
//
// Sealed form, for a text of n bytes (n + 32 bytes, written as 2n + 64 lower-case hex digits):
//   0..11        nonce, fresh random bytes for every seal
//   12..15       sealing time, Unix seconds mod 2^32, big-endian  } AES-256-GCM under
//   16..15+n     the text                                        } HKDF-SHA-256(secret,
//   16+n..31+n   the GCM tag                                         salt nonce, info label)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace token {

extern const util::Error ErrTooShort;        // "encrypted data too short"
extern const util::Error ErrAuthentication;  // "cipher: message authentication failed"
extern const util::Error ErrInvalidHexByte;  // "hex: invalid byte" (the text adds the byte)
extern const util::Error ErrOddLengthHex;    // "hex: odd length hex string"

struct Opened {
  std::string text;   // the sealed text (possibly empty)
  uint64_t time = 0;  // the sealing time, Unix seconds mod 2^32
};

// Seals text; returns its hexadecimal form.
util::Result<std::string> Encrypt(std::string_view secret, std::string_view label, std::string_view text);

// Opens a hexadecimal form (either letter case) sealed with the same secret and label.
util::Result<Opened> Decrypt(std::string_view secret, std::string_view label, std::string_view sealed);

}  // namespace token
