// Hex helpers for byte-level message tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pbtest {

// "0A 03 61" -> the bytes; spaces are ignored.
inline std::string unhex(std::string_view text) {
  // Any character that is not a hex digit is skipped, so "0A03" and "0A-03" give the same bytes.
  std::string out;
  // Holds a pending high digit, or -1 between bytes; a lone last digit is dropped.
  int nibble = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

inline std::string hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    // Two uppercase digits per byte, single spaces between bytes and none at either end; buf fits
    // the space, two digits and the terminating NUL.
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

}  // namespace pbtest
