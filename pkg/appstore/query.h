// Query strings in the HTML-form manner.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace appstore {

// One key or value: ASCII letters, digits and "-_.~" stay, a space becomes "+", every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string formEscape(std::string_view s);

// key=value pairs in ascending byte order of the keys, joined by "&".
std::string encodeQuery(const std::map<std::string, std::string>& params);

}  // namespace appstore
