// The property-list reader in its three forms. parsePlist picks the form from the first
// bytes; the text parser also sees every input directly, since parsePlist hands it only what
// does not look like XML or binary. Whatever reads must print, write as a binary list and
// read back from it as the same value.
#include <cstdint>
#include <string>

#include "pkg/plist/plist.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Equal, with NaN reals equal to themselves (both print "nan"), and with a date read back from
// the binary form allowed to be one microsecond short: libplist 2.2 hands out a binary date's
// seconds and microseconds cut from its double, not rounded, so an exact microsecond can come
// back as the one below it (the double written is the nearest to the date).
bool same(const plist::PlistValue& v, const plist::PlistValue& back) {
  using Kind = plist::PlistValue::Kind;
  if (v.kind() != back.kind()) return false;
  switch (v.kind()) {
    case Kind::Date: {
      auto d = *v.date() - *back.date();
      return d.count() == 0 || d.count() == 1;
    }
    case Kind::Real:
      return v == back || v.toText() == back.toText();
    case Kind::Array: {
      const auto &a = *v.array(), &b = *back.array();
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); i++)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    case Kind::Dict: {
      const auto &a = *v.dict(), &b = *back.dict();
      if (a.size() != b.size()) return false;
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || !same(i->second, j->second)) return false;
      return true;
    }
    default:
      return v == back;
  }
}

void roundTrip(const plist::PlistValue& v) {
  (void)v.toText();
  auto written = plist::writeBinaryPlist(v);
  if (!written) return;  // strings that are not UTF-8 (the text form keeps any byte)
  auto back = plist::parsePlist(*written);
  // Written whole but refused when read, as libplist cannot hold them: a key with a NUL (it
  // aborts) and a date beyond its 32-bit seconds (it clamps).
  if (!back && (back.error().text() == "property list key holds a NUL character" ||
                back.error().text() == "property list date is out of range"))
    return;
  fuzz::check(back.has_value(), "own binary property list does not read back");
  fuzz::check(same(v, *back), "binary property list reads back as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::bytes(data, size);
  if (auto v = plist::parsePlist(in)) roundTrip(*v);
  if (auto v = plist::parseTextPlist(in)) roundTrip(*v);
  return 0;
}
