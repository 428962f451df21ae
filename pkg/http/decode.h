// Decoding answer records from property lists and JSON.
//
// An answer record R that the typed client can decode provides
//   static util::Result<R> fromPlist(const plist::PlistValue&);   // response format "xml"
//   static util::Result<R> fromJson(const nlohmann::json&);      // response format "json"
// and typically fills its fields with PlistFields / JsonFields:
//
//   static util::Result<loginResult> fromPlist(const plist::PlistValue& v) {
//     loginResult r;
//     http::PlistFields f(v);
//     f.read("failureType", r.FailureType).read("accountInfo", r.Account);
//     return f.finish(std::move(r));
//   }
//
// A missing key leaves its field as it is; a key whose value has another kind is an
// error naming the key; keys the record does not read are ignored. Nested records
// (anything with fromPlist / fromJson) and lists of them decode recursively.
#pragma once

#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/plist/plist.h"
#include "pkg/util/error.h"

namespace http {

template <class R>
concept PlistDecodable = requires(const plist::PlistValue& v) {
  { R::fromPlist(v) } -> std::same_as<util::Result<R>>;
};
template <class R>
concept JsonDecodable = requires(const nlohmann::json& j) {
  { R::fromJson(j) } -> std::same_as<util::Result<R>>;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Elem = T;
};
util::Error kindError(const char* expected, const char* found);
util::Error keyError(std::string_view key, const util::Error& inner);
util::Error elementError(size_t index, const util::Error& inner);
const char* jsonKindName(const nlohmann::json& j);
}  // namespace detail

// ---- property lists ----

// Converts one value into T: std::string, integers (range-checked), double (from a real
// or an integer), bool, PlistValue::Bytes, PlistValue::Date, PlistValue (anything),
// PlistValue::Dict, std::vector<T>, or a record with fromPlist.
template <class T>
util::Result<T> plistAs(const plist::PlistValue& v) {
  const char* found = plist::PlistValue::kindName(v.kind());
  if constexpr (std::is_same_v<T, plist::PlistValue>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (auto* s = v.string()) return *s;
    return util::fail(detail::kindError("string", found));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto b = v.boolean()) return *b;
    return util::fail(detail::kindError("boolean", found));
  } else if constexpr (std::is_integral_v<T>) {
    auto i = v.integer();
    if (!i) return util::fail(detail::kindError("integer", found));
    if constexpr (std::is_unsigned_v<T>) {
      if (*i < 0 || static_cast<uint64_t>(*i) > std::numeric_limits<T>::max())
        return util::fail(util::errorf("integer %d is out of range", *i));
    } else {
      if (*i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max())
        return util::fail(util::errorf("integer %d is out of range", *i));
    }
    return static_cast<T>(*i);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (auto r = v.real()) return static_cast<T>(*r);
    if (auto i = v.integer()) return static_cast<T>(*i);
    return util::fail(detail::kindError("real", found));
  } else if constexpr (std::is_same_v<T, plist::PlistValue::Bytes>) {
    if (auto* d = v.data()) return *d;
    return util::fail(detail::kindError("data", found));
  } else if constexpr (std::is_same_v<T, plist::PlistValue::Date>) {
    if (auto d = v.date()) return *d;
    return util::fail(detail::kindError("date", found));
  } else if constexpr (std::is_same_v<T, plist::PlistValue::Dict>) {
    if (auto* d = v.dict()) return *d;
    return util::fail(detail::kindError("dictionary", found));
  } else if constexpr (detail::IsVector<T>::value) {
    auto* a = v.array();
    if (!a) return util::fail(detail::kindError("array", found));
    T out;
    out.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      auto e = plistAs<typename detail::IsVector<T>::Elem>((*a)[i]);
      if (!e) return util::fail(detail::elementError(i, e.error()));
      out.push_back(std::move(*e));
    }
    return out;
  } else if constexpr (PlistDecodable<T>) {
    return T::fromPlist(v);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from a property list");
  }
}

// Reads the fields of one dictionary; the first error is kept and later reads are skipped.
class PlistFields {
 public:
  explicit PlistFields(const plist::PlistValue& v) : dict_(v.dict()) {
    if (!dict_) err_ = detail::kindError("dictionary", plist::PlistValue::kindName(v.kind()));
  }
  template <class T>
  PlistFields& read(std::string_view key, T& out) {
    if (err_ || !dict_) return *this;
    auto it = dict_->find(key);
    if (it == dict_->end()) return *this;
    auto v = plistAs<T>(it->second);
    if (!v)
      err_ = detail::keyError(key, v.error());
    else
      out = std::move(*v);
    return *this;
  }
  util::Status status() const {
    if (err_) return util::fail(err_);
    return {};
  }
  template <class R>
  util::Result<R> finish(R r) const {
    if (err_) return util::fail(err_);
    return r;
  }

 private:
  const plist::PlistValue::Dict* dict_;
  util::Error err_;
};

// ---- JSON ----

// Converts one JSON value into T: std::string, integers (range-checked, whole numbers
// only), double, bool, nlohmann::json (anything, a copy), const nlohmann::json* (anything,
// pointing into the document, which must outlive it), std::vector<T> or a record with fromJson.
template <class T>
util::Result<T> jsonAs(const nlohmann::json& j) {
  const char* found = detail::jsonKindName(j);
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return j;
  } else if constexpr (std::is_same_v<T, const nlohmann::json*>) {
    return &j;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string()) return j.get<std::string>();
    return util::fail(detail::kindError("string", found));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) return j.get<bool>();
    return util::fail(detail::kindError("boolean", found));
  } else if constexpr (std::is_integral_v<T>) {
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return util::fail(util::errorf("number %d is out of range", u));
      return static_cast<T>(u);
    }
    if (j.is_number_integer()) {
      auto i = j.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return util::fail(util::errorf("number %d is out of range", i));
      } else {
        if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
          return util::fail(util::errorf("number %d is out of range", i));
      }
      return static_cast<T>(i);
    }
    return util::fail(detail::kindError("integer", found));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (j.is_number()) return j.get<T>();
    return util::fail(detail::kindError("number", found));
  } else if constexpr (detail::IsVector<T>::value) {
    if (!j.is_array()) return util::fail(detail::kindError("array", found));
    T out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      auto e = jsonAs<typename detail::IsVector<T>::Elem>(j[i]);
      if (!e) return util::fail(detail::elementError(i, e.error()));
      out.push_back(std::move(*e));
    }
    return out;
  } else if constexpr (JsonDecodable<T>) {
    return T::fromJson(j);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from JSON");
  }
}

// Reads the members of one JSON object; a missing member or a null leaves the field as it
// is; the first error is kept.
class JsonFields {
 public:
  explicit JsonFields(const nlohmann::json& j) : j_(j) {
    if (!j.is_object()) err_ = detail::kindError("object", detail::jsonKindName(j));
  }
  template <class T>
  JsonFields& read(std::string_view key, T& out) {
    if (err_) return *this;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return *this;
    auto v = jsonAs<T>(*it);
    if (!v)
      err_ = detail::keyError(key, v.error());
    else
      out = std::move(*v);
    return *this;
  }
  util::Status status() const {
    if (err_) return util::fail(err_);
    return {};
  }
  template <class R>
  util::Result<R> finish(R r) const {
    if (err_) return util::fail(err_);
    return r;
  }

 private:
  const nlohmann::json& j_;
  util::Error err_;
};

}  // namespace http
