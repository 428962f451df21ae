// A small property-list value tree for the fake store: answers are built from it and
// written as XML, request bodies are read into it so tests can check every key's kind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/util/error.h"

namespace fakes {

class Plist {
 public:
  enum class Kind { String, Integer, Boolean, Real, Data, Array, Dict };

  Plist() : Plist(Kind::Dict) {}  // an empty dictionary
  Plist(const char* s) : kind_(Kind::String), str_(s) {}
  Plist(std::string s) : kind_(Kind::String), str_(std::move(s)) {}
  template <class T>
  requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)Plist(T v)
      : kind_(Kind::Integer), int_(static_cast<std::int64_t>(v)) {}

  static Plist boolean(bool b);
  static Plist real(double d);
  static Plist data(std::string bytes);
  static Plist array(std::vector<Plist> items = {});
  static Plist dict(std::initializer_list<std::pair<std::string, Plist>> entries = {});

  Kind kind() const { return kind_; }
  bool isString() const { return kind_ == Kind::String; }
  bool isInteger() const { return kind_ == Kind::Integer; }
  bool isDict() const { return kind_ == Kind::Dict; }
  bool isArray() const { return kind_ == Kind::Array; }

  // Text of a string, bytes of a data value; empty for other kinds.
  const std::string& text() const { return str_; }
  std::int64_t integer() const { return int_; }
  bool boolValue() const { return bool_; }
  double realValue() const { return real_; }

  // Elements of an array, values of a dictionary (in document order).
  const std::vector<Plist>& items() const { return items_; }
  // Keys of a dictionary in document order.
  const std::vector<std::string>& keys() const { return keys_; }
  // The value under key in a dictionary, or nullptr.
  const Plist* find(std::string_view key) const;
  // Sets key in a dictionary: replaces the value in place or appends the entry.
  Plist& set(std::string key, Plist value);
  // Appends to an array.
  Plist& push(Plist value);

  // An XML property-list document (declaration, DOCTYPE, plist element) of this value.
  std::string toXml() const;

  // Reads an XML or binary property list.
  static util::Result<Plist> parse(std::string_view bytes);

 private:
  explicit Plist(Kind k) : kind_(k) {}
  void writeXml(std::string& out, int depth) const;

  Kind kind_;
  std::string str_;
  std::int64_t int_ = 0;
  bool bool_ = false;
  double real_ = 0;
  std::vector<std::string> keys_;
  std::vector<Plist> items_;
};

}  // namespace fakes
