/*
 * Encodes and decodes standard padded base64 over kAlphabet, where a symbol's index is its six-bit
 * value.
 */
#include "tests/fakes/store/base64.h"

#include <algorithm>

namespace fakes {
namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned v = 0;
    // Up to three bytes are packed into 24 bits, zero-filled; n bytes yield n+1 symbols and 3-n
    // '=' signs, so one byte gives two symbols and "==".
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[v >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  size_t padding = 0, symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    ++symbols;
    acc = acc << 6 | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // '=' counts as a symbol, so the input needs a multiple of four symbols and at most two trailing
  // '='.
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  return out;
}

}  // namespace fakes
