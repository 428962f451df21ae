/*
 * Builds the error texts that the decoders chain together, each wrapping the one below it, so a
 * failure reads like key "a": element 2: expected string, found integer.
 */
#include "pkg/http/decode.h"

namespace http::detail {

util::Error kindError(const char* expected, const char* found) {
  return util::errorf("expected %s, found %s", expected, found);
}

util::Error keyError(std::string_view key, const util::Error& inner) {
  return util::errorf("key %q: %w", std::string(key), inner);
}

util::Error elementError(size_t index, const util::Error& inner) {
  return util::errorf("element %d: %w", index, inner);
}

// Signed and unsigned integers share the name "integer" and floating point is "number", the same
// words jsonAs uses for what it expected; any other type falls to "unknown".
const char* jsonKindName(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return "unknown";
  }
}

}  // namespace http::detail
