/*
 * Builds, looks up, writes and parses the property-list values that the fake store reads from
 * requests and writes in answers. A Plist holds one kind. A dict keeps keys_ and items_ as
 * parallel vectors in insertion order, so find searches linearly and set replaces a value in
 * place. toXml writes an XML plist, tab-indented, through the recursive writeXml. parse hands the
 * bytes to libplist, copies its node tree into Plist values with fromNode, and frees the tree.
 */
#include "tests/fakes/store/plist_value.h"

#include <plist/plist.h>

#include "tests/fakes/store/base64.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fakes {

Plist Plist::boolean(bool b) {
  Plist p(Kind::Boolean);
  p.bool_ = b;
  return p;
}

Plist Plist::real(double d) {
  Plist p(Kind::Real);
  p.real_ = d;
  return p;
}

Plist Plist::data(std::string bytes) {
  Plist p(Kind::Data);
  p.str_ = std::move(bytes);
  return p;
}

Plist Plist::array(std::vector<Plist> items) {
  Plist p(Kind::Array);
  p.items_ = std::move(items);
  return p;
}

// Duplicate keys collapse: set keeps the position of the first one and the value of the last.
Plist Plist::dict(std::initializer_list<std::pair<std::string, Plist>> entries) {
  Plist p(Kind::Dict);
  for (const auto& [k, v] : entries) p.set(k, v);
  return p;
}

// Gives null for a value that is not a dict and for a missing key. The pointer lasts only until
// items_ next changes.
const Plist* Plist::find(std::string_view key) const {
  if (kind_ != Kind::Dict) return nullptr;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return &items_[i];
  return nullptr;
}

// Returning *this lets calls chain, e.g. p.set("a", x).set("b", y).
Plist& Plist::set(std::string key, Plist value) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return *this;
    }
  }
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
  return *this;
}

// Adds no key, so push suits arrays; dict entries go through set.
Plist& Plist::push(Plist value) {
  items_.push_back(std::move(value));
  return *this;
}

namespace {

// Only &, < and > are escaped. Values and keys are written only as element text, never inside
// attributes, so quotes need no escaping.
void escapeInto(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// Lets unique_ptr release the libplist tree with plist_free when parse returns, whether on success
// or on error.
struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

util::Result<Plist> fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // A null string from the reader becomes an empty string. The copy is made before the buffer
      // is freed.
      Plist p(s ? s : "");
      std::free(s);
      return p;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // Values above INT64_MAX wrap around, e.g. 18446744073709551615 becomes -1.
      return Plist(static_cast<std::int64_t>(v));  // the reader gives negative values as uint64
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Plist::boolean(b != 0);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Plist::real(d);
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t n = 0;
      plist_get_data_val(node, &d, &n);
      // The length n is used rather than a terminator, so data holding zero bytes survives whole;
      // a null pointer gives empty data.
      Plist p = Plist::data(std::string(d ? d : "", d ? n : 0));
      std::free(d);
      return p;
    }
    case PLIST_ARRAY: {
      Plist p = Plist::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = fromNode(plist_array_get_item(node, i));
        // The first unsupported value anywhere in the tree ends the whole conversion with its
        // error.
        if (!item) return item;
        p.push(std::move(*item));
      }
      return p;
    }
    case PLIST_DICT: {
      Plist p = Plist::dict();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t val = nullptr;
        plist_dict_next_item(node, it, &key, &val);
        // The iterator signals the end with a null value; a key it handed out may still need
        // freeing.
        if (!val) {
          std::free(key);
          break;
        }
        auto item = fromNode(val);
        std::string k = key ? key : "";
        std::free(key);
        if (!item) {
          // The iterator is freed on this error path too, not only after the loop.
          std::free(it);
          return item;
        }
        p.set(std::move(k), std::move(*item));
      }
      std::free(it);
      return p;
    }
    default:
      // Dates, uids and keys have no Plist kind, so a body with a date anywhere in it fails to
      // parse.
      return util::fail(util::newError("unsupported property-list value (date, uid or key)"));
  }
}

}  // namespace

// Each value starts with depth tabs. Dict keys are written one tab deeper than their dict, and
// children at depth + 1.
void Plist::writeXml(std::string& out, int depth) const {
  std::string indent(depth, '\t');
  out += indent;
  switch (kind_) {
    case Kind::String:
      out += "<string>";
      escapeInto(out, str_);
      out += "</string>\n";
      break;
    case Kind::Integer:
      out += "<integer>" + std::to_string(int_) + "</integer>\n";
      break;
    case Kind::Boolean:
      out += bool_ ? "<true/>\n" : "<false/>\n";
      break;
    case Kind::Real: {
      char buf[64];
      // %.17g prints enough digits for any double to read back as the same value, e.g. 0.1 prints
      // as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", real_);
      out += "<real>" + std::string(buf) + "</real>\n";
      break;
    }
    case Kind::Data:
      out += "<data>" + base64Encode(str_) + "</data>\n";
      break;
    case Kind::Array:
      out += "<array>\n";
      for (const auto& item : items_) item.writeXml(out, depth + 1);
      out += indent + "</array>\n";
      break;
    case Kind::Dict:
      out += "<dict>\n";
      for (size_t i = 0; i < keys_.size(); ++i) {
        out += indent + "\t<key>";
        escapeInto(out, keys_[i]);
        out += "</key>\n";
        items_[i].writeXml(out, depth + 1);
      }
      out += indent + "</dict>\n";
      break;
  }
}

std::string Plist::toXml() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  writeXml(out, 0);
  out += "</plist>\n";
  return out;
}

util::Result<Plist> Plist::parse(std::string_view bytes) {
  // Empty input is refused before libplist is called.
  if (bytes.empty()) return util::fail(util::newError("empty body is not a property list"));
  plist_t root = nullptr;
  // libplist works out whether the input is XML or binary; any failure shows up as a null root.
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return util::fail(util::newError("body is not a property list"));
  // From here on the tree is owned, so it is freed after fromNode has copied it, whether or not
  // the conversion succeeds.
  PlistPtr owner(root);
  return fromNode(root);
}

}  // namespace fakes
