// Small text helpers shared by the packages (ASCII only; bytes are kept in std::string).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// ASCII letters changed case; every other byte unchanged.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);

bool contains(std::string_view s, std::string_view part);

// Every occurrence of from replaced by to, left to right, without overlap. An empty
// from leaves s unchanged.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// The pieces between the separators; an empty s gives one empty piece. sep must not be empty.
std::vector<std::string> split(std::string_view s, std::string_view sep);

// Each byte as two lower-case hexadecimal digits, bytes separated by sep.
std::string hexLower(const uint8_t* data, size_t n, std::string_view sep = "");

}  // namespace util
