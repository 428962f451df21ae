// Binary property lists built object by object, for inputs that no writer produces: shared
// objects, reference loops, hostile counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// v in n big-endian bytes.
inline std::string bigEndian(uint64_t v, int n) {
  std::string out(n, '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// A reference to object i (references are 4 bytes wide).
inline std::string ref(uint32_t i) { return bigEndian(i, 4); }

// A binary property list of raw objects (marker byte and contents, references of 4 bytes,
// offsets of 4 bytes); the first object is the top.
inline std::string binaryPlist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  uint64_t table = out.size();
  for (auto off : offsets) out += bigEndian(off, 4);
  return out + std::string(6, '\0') + "\x04\x04" + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// A marker byte of the given type (0xA array, 0xD dictionary, ...) with its count, followed by
// an integer object when the count does not fit the low nibble.
inline std::string marker(uint8_t type, uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(type << 4 | count));
  return std::string(1, static_cast<char>(type << 4 | 0xF)) + "\x13" + bigEndian(count, 8);
}

}  // namespace testsupport
