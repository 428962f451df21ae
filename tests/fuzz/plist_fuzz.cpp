// The property-list reader in its three forms. parsePlist picks the form from the first
// bytes; the text parser also sees every input directly, since parsePlist hands it only what
// does not look like XML or binary. Whatever reads must print, write as a binary list and
// read back from it as the same value.
#include <cstdint>
#include <string>

#include "pkg/http/plist.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Equal, with NaN reals equal to themselves (both print "nan").
bool same(const http::PlistValue& a, const http::PlistValue& b) { return a == b || a.toText() == b.toText(); }

void roundTrip(const http::PlistValue& v) {
  (void)v.toText();
  auto written = http::writeBinaryPlist(v);
  if (!written) return;  // strings that are not UTF-8 (the text form keeps any byte)
  auto back = http::parsePlist(*written);
  // Written whole but refused when read, as libplist cannot hold them: a key with a NUL (it
  // aborts) and a date beyond its 32-bit seconds (it clamps).
  if (!back && (back.error().text() == "property list key holds a NUL character" ||
                back.error().text() == "property list date is out of range"))
    return;
  fuzz::check(back.has_value(), "own binary property list does not read back");
  fuzz::check(same(*back, v), "binary property list reads back as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto in = fuzz::bytes(data, size);
  if (auto v = http::parsePlist(in)) roundTrip(*v);
  if (auto v = http::parseTextPlist(in)) roundTrip(*v);
  return 0;
}
