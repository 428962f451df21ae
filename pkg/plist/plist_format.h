// What the property-list forms share: the reader's and the writer's limits, the epoch and
// the UTF-8 form of a code point. Private to pkg/plist: only its sources include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plist::format {

// Arrays and dictionaries nest at most this deep in every form.
constexpr size_t kMaxDepth = 512;

// The error text of a list that stands for more values than the reader allows.
inline constexpr const char* kTooManyValues = "property list holds too many values";

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr int64_t kEpoch = 978307200;

// Appends the UTF-8 form of the code point cp (at most 0x10FFFF).
inline void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace plist::format
