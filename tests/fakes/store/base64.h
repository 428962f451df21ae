// Standard base64 (with padding), for property-list data and scenario files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fakes {

std::string base64Encode(std::string_view bytes);
// Ignores whitespace; nullopt for any other character outside the alphabet or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace fakes
