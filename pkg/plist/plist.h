// Property-list values: one value tree for every kind, read from the XML, binary and
// text (OpenStep) forms and written as an XML or a binary property list.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "pkg/util/error.h"

namespace plist {

class PlistValue {
 public:
  enum class Kind { String, Integer, Real, Bool, Data, Date, Array, Dict, Uid };
  using Array = std::vector<PlistValue>;
  using Dict = std::map<std::string, PlistValue, std::less<>>;
  using Bytes = std::vector<uint8_t>;
  // Point in time with microsecond precision.
  using Date = std::chrono::sys_time<std::chrono::microseconds>;
  struct Uid {
    uint64_t value = 0;
    bool operator==(const Uid&) const = default;
  };

  // An empty dictionary.
  PlistValue() : v_(Dict{}) {}
  PlistValue(std::string s) : v_(std::move(s)) {}
  PlistValue(std::string_view s) : v_(std::string(s)) {}
  PlistValue(const char* s) : v_(std::string(s)) {}
  template <class T>
  requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)PlistValue(T i) : v_(static_cast<int64_t>(i)) {}
  PlistValue(double d) : v_(d) {}
  PlistValue(bool b) : v_(b) {}
  PlistValue(Bytes b) : v_(std::move(b)) {}
  PlistValue(Date d) : v_(d) {}
  PlistValue(Array a) : v_(std::move(a)) {}
  PlistValue(Dict d) : v_(std::move(d)) {}
  PlistValue(Uid u) : v_(u) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  static const char* kindName(Kind k);

  // Typed access: null / nullopt when the value is of another kind.
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  // Integers are signed 64-bit; property lists written with unsigned values above
  // INT64_MAX read back as their two's-complement bit pattern.
  std::optional<int64_t> integer() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  const Bytes* data() const { return std::get_if<Bytes>(&v_); }
  std::optional<Date> date() const;
  const Array* array() const { return std::get_if<Array>(&v_); }
  Array* array() { return std::get_if<Array>(&v_); }
  const Dict* dict() const { return std::get_if<Dict>(&v_); }
  Dict* dict() { return std::get_if<Dict>(&v_); }
  std::optional<uint64_t> uid() const;

  // Dictionary lookup: null when this is not a dictionary or has no such key.
  const PlistValue* find(std::string_view key) const;

  // The text form: a string unchanged, an integer in signed decimal, a real in the
  // shortest form that reads back, a boolean "true"/"false", a date in RFC 3339 (UTC),
  // data in lower-case hexadecimal, an array or dictionary as a compact OpenStep text.
  std::string toText() const;

  bool operator==(const PlistValue& o) const { return v_ == o.v_; }

 private:
  std::variant<std::string, int64_t, double, bool, Bytes, Date, Array, Dict, Uid> v_;
};

// The most values a property list may stand for unless the reader is told fewer.
inline constexpr uint64_t kMaxPlistValues = uint64_t{1} << 22;

// Reads a property list in any of its three forms: binary ("bplist00", read by libplist),
// XML (the document starts with "<" after optional white space; read by expat, with the
// values libplist gives, see plist_xml.h) or the OpenStep text form.
// Arrays and dictionaries nest at most 512 deep ("property list is nested too deeply",
// refused before libplist reads the bytes, and in XML as the elements start); strings keep
// embedded NULs; a dictionary key holding a NUL is refused ("property list key holds a NUL
// character"). The list stands for at most maxValues values, each key and each value one,
// and an object that a binary list shares counted at every reference, as it is copied there
// ("property list holds too many values", refused before libplist reads the bytes).
util::Result<PlistValue> parsePlist(std::string_view bytes, uint64_t maxValues = kMaxPlistValues);

// Reads only the text (OpenStep) form, with the GNUstep typed extensions <*I..>, <*R..>,
// <*B..> and <*D..>; at most maxValues keys and values.
util::Result<PlistValue> parseTextPlist(std::string_view bytes, uint64_t maxValues = kMaxPlistValues);

// Writes a value as an XML property-list document: the declaration and DOCTYPE lines, then
// the value on one line, dictionary keys in ascending byte order.
util::Result<std::string> writeXMLPlist(const PlistValue& value);

// Writes a value as a binary property list ("bplist00").
util::Result<std::string> writeBinaryPlist(const PlistValue& value);

// True when s is valid UTF-8.
bool validUtf8(std::string_view s);

}  // namespace plist
