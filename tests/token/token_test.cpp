/*
 * Tests token::Encrypt and token::Decrypt as a round-trip cipher with a hex text form. The cases
 * cover the output size and lower-case digits, a fresh nonce for each seal, the recorded sealing
 * time, and upper-case input. They also check the error sentinels and texts for a wrong secret or
 * label, for any altered byte and for malformed hex. Most tests seal with the same secret and
 * label and then open the result, so a change in the sealed layout shows up in several tests.
 */
#include "token/token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

namespace {

const std::string secret = "6D3B7C2A-5E1F-4A0B-9C8D-7E6F5A4B3C2D";
const std::string label = "plume";

// Returns true for an empty string; upper-case A to F do not count.
bool isLowerHex(const std::string& s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(TokenCipher, SealsToTwoHexDigitsPerByteAndOpensAgain) {
  for (std::string text : {std::string(), std::string("a"), std::string("account-token-1234"),
                           std::string("\0\xff binary", 9), std::string(1000, 'x')}) {
    auto sealed = token::Encrypt(secret, label, text);
    ASSERT_TRUE(sealed) << sealed.error().text();
    // Each byte becomes two digits and the seal adds 32 bytes, which is 64 digits. For example,
    // "a" gives 2 + 64 = 66 digits and the empty text gives 64.
    EXPECT_EQ(sealed->size(), 2 * text.size() + 64);
    EXPECT_TRUE(isLowerHex(*sealed)) << *sealed;

    auto opened = token::Decrypt(secret, label, *sealed);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->text, text);
  }
}

TEST(TokenCipher, EverySealHasItsOwnNonce) {
  auto a = token::Encrypt(secret, label, "same token");
  auto b = token::Encrypt(secret, label, "same token");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The first 24 digits (12 bytes) are taken as the nonce, and they must differ as well, not only
  // the whole seal.
  EXPECT_NE(a->substr(0, 24), b->substr(0, 24));
}

TEST(TokenCipher, RecordsTheSealingTimeModulo2To32) {
  // Masked to 32 bits to match the recorded field. Reading the clock before and after the call
  // brackets the sealing time even when the clock ticks during the call.
  uint64_t before = static_cast<uint64_t>(std::time(nullptr)) & 0xffffffffu;
  auto sealed = token::Encrypt(secret, label, "t");
  uint64_t after = static_cast<uint64_t>(std::time(nullptr)) & 0xffffffffu;
  ASSERT_TRUE(sealed);
  auto opened = token::Decrypt(secret, label, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_GE(opened->time, before);
  EXPECT_LE(opened->time, after);
}

TEST(TokenCipher, UpperCaseDigitsOpenAsWell) {
  auto sealed = token::Encrypt(secret, label, "Token");
  ASSERT_TRUE(sealed);
  // Only the digits a to f change case, so this checks that A to F decode.
  auto opened = token::Decrypt(secret, label, upper(*sealed));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->text, "Token");
}

TEST(TokenCipher, OnlyTheSameSecretAndLabelOpen) {
  auto sealed = token::Encrypt(secret, label, "token");
  ASSERT_TRUE(sealed);
  struct Case {
    const char* name;
    std::string secret, label;
  } cases[] = {
      {"another machine", "6D3B7C2A-5E1F-4A0B-9C8D-7E6F5A4B3C2E", label},
      {"another label", secret, "quill"},
      {"empty secret", "", label},
      {"empty label", secret, ""},
  };
  // Every mismatch, empty values included, must give the same authentication error and text.
  for (const auto& c : cases) {
    auto opened = token::Decrypt(c.secret, c.label, *sealed);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_TRUE(util::is(opened.error(), token::ErrAuthentication)) << c.name;
    EXPECT_EQ(opened.error().text(), "cipher: message authentication failed") << c.name;
  }
}

TEST(TokenCipher, AnyChangedByteFailsAuthentication) {
  auto sealed = token::Encrypt(secret, label, "abc");
  ASSERT_TRUE(sealed);
  // Steps by two digits, so each pass alters exactly one decoded byte and together the passes
  // cover every byte.
  for (size_t i = 0; i < sealed->size(); i += 2) {
    std::string changed = *sealed;
    // Flip the low bit of byte i/2 by changing its second digit.
    char& d = changed[i + 1];
    // Decodes the digit, flips bit 0 and re-encodes it: "7" becomes "6", and "a" (10) becomes "b"
    // (11).
    int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : d - 'a' + 10;
    v ^= 1;
    d = static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
    auto opened = token::Decrypt(secret, label, changed);
    ASSERT_FALSE(opened) << "byte " << i / 2;
    EXPECT_TRUE(util::is(opened.error(), token::ErrAuthentication)) << "byte " << i / 2;
  }
}

TEST(TokenCipher, MalformedTextForms) {
  auto sealed = token::Encrypt(secret, label, "token");
  ASSERT_TRUE(sealed);
  // The 62-digit case is valid hex one byte short of 32, so it pins only the length check. With an
  // odd length and a bad final character, the bad byte is reported rather than the odd length, as
  // the line-break and "z" cases show.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
    const util::Error* sentinel;
  } cases[] = {
      {"62 digits", std::string(62, '0'), "encrypted data too short", &token::ErrTooShort},
      {"empty", "", "encrypted data too short", &token::ErrTooShort},
      {"64 digits not sealed here", std::string(64, 'a'), "cipher: message authentication failed",
       &token::ErrAuthentication},
      {"trailing line break", *sealed + "\n", "hex: invalid byte: U+000A", &token::ErrInvalidHexByte},
      {"letter that is no digit", "0g" + sealed->substr(2), "hex: invalid byte: U+0067 'g'", &token::ErrInvalidHexByte},
      {"odd length", sealed->substr(1), "hex: odd length hex string", &token::ErrOddLengthHex},
      {"odd length ending in a bad byte", sealed->substr(2) + "z", "hex: invalid byte: U+007A 'z'",
       &token::ErrInvalidHexByte},
      {"space", sealed->substr(0, 10) + " " + sealed->substr(11), "hex: invalid byte: U+0020 ' '",
       &token::ErrInvalidHexByte},
  };
  // Each case checks both the exact error text and that util::is matches its sentinel.
  for (const auto& c : cases) {
    auto opened = token::Decrypt(secret, label, c.text);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().text(), c.error) << c.name;
    EXPECT_TRUE(util::is(opened.error(), *c.sentinel)) << c.name;
  }
}

}  // namespace
