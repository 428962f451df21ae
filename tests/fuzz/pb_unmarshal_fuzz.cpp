// Feeds the input to Unmarshal of every message type; whatever decodes must encode to bytes of
// exactly Size() that decode to an equal record and encode again to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolvaneclient/pb/d.pb.h"
#include "tolvaneclient/pb/registry.h"

namespace {

void check(bool ok, std::string_view type, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(type.size()), type.data(), what);
  std::abort();
}

}  // namespace

// Referring to the schema links the generated code, whose start-up fills the registry. The
// reference goes through a volatile: the optimiser keeps it, and g++ does not take it for an
// address that cannot be null (-Waddress).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const void* volatile schema = pb::schemaDescriptorD.data();
  check(!pb::runtime::registeredTypes().empty() && schema != nullptr, "pb", "no message types registered");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto types = pb::runtime::registeredTypes();
  // The text form goes through libprotobuf and is slow: one type per input prints it.
  const pb::runtime::MessageType* printed = types[size ? data[size - 1] % types.size() : 0];
  for (const pb::runtime::MessageType* type : types) {
    auto m = type->make();
    if (!m->Unmarshal(in).has_value()) continue;
    auto bytes = m->Marshal();
    check(bytes.has_value(), type->name, "encoding failed");
    check(bytes->size() == m->Size(), type->name, "encoding is not Size() bytes");
    auto again = type->make();
    check(again->Unmarshal(*bytes).has_value(), type->name, "own encoding does not decode");
    check(again->Equals(*m), type->name, "decoded record differs");
    auto twice = again->Marshal();
    check(twice.has_value() && *twice == *bytes, type->name, "second encoding differs");
    if (type == printed) (void)m->String();
  }
  return 0;
}
