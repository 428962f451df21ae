// What every generated message shares: its field metadata, the pair its Descriptor gives, the
// table of its functions that the runtime calls through (RecordOps), and a type-erased view
// (Message) for code that handles messages by registry entry.
//
// Generated records are plain aggregates (designated initialisers, ==, copy and move work);
// their operations are non-virtual member functions. Everything that does not need the record's
// own layout is done once, in the runtime, over a record's RecordOps: the generated file holds
// only the per-field work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"
#include "tolvaneclient/pb/wire.h"

namespace google::protobuf {
class Message;
}

namespace pb::runtime {

enum class FieldKind : uint8_t { Int64, String, RepeatedString, RepeatedInt64, Message, RepeatedMessage };

// One field of a record, in declaration order: what a JSON writer or a database layer needs.
struct FieldInfo {
  std::string_view name;  // the schema's field name (the member name may carry a trailing _)
  int32_t number;
  FieldKind kind;
  std::string_view jsonKey;  // always present
  bool omitEmpty;            // leave the JSON member out while the field holds its zero value
  bool hasColumn;            // the record carries a column key
  std::string_view column;   // the column key; "-" marks a field without a column of its own
};

// What Descriptor gives: the compressed schema (shared, not copied) and the message's path.
struct DescriptorInfo {
  std::span<const uint8_t> file;
  std::vector<int> path;
};

// Zero values the getters hand out for an absent record.
inline const std::string& emptyString() {
  static const std::string empty;
  return empty;
}
template <class T>
const std::vector<T>& emptyList() {
  static const std::vector<T> empty;
  return empty;
}

// A message seen through the registry.
class Message {
 public:
  virtual ~Message() = default;
  virtual std::string_view TypeName() const = 0;
  virtual void Reset() = 0;
  virtual std::string String() const = 0;
  virtual void ProtoMessage() const = 0;
  virtual DescriptorInfo Descriptor() const = 0;
  virtual size_t Size() const = 0;
  virtual util::Result<std::string> Marshal() const = 0;
  virtual util::Result<size_t> MarshalTo(std::span<uint8_t> buf) const = 0;
  virtual util::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const = 0;
  virtual util::Status Unmarshal(std::string_view data) = 0;
  virtual util::Status XXX_Unmarshal(std::string_view data) = 0;
  virtual util::Result<std::string> XXX_Marshal(std::string buf, bool deterministic) const = 0;
  virtual size_t XXX_Size() const = 0;
  virtual void XXX_DiscardUnknown() = 0;
  // Fills `out`, a message of this type from descriptorPool(), with the record's fields and
  // unrecognised bytes; false when some of those bytes could not be held exactly.
  virtual bool ToDynamic(google::protobuf::Message& out) const = 0;
  virtual std::span<const FieldInfo> Fields() const = 0;
  // Merges another message of the same type (false when the types differ).
  virtual bool MergeFrom(const Message& other) = 0;
  virtual bool Equals(const Message& other) const = 0;
};

// The functions of one record type, each taking the record as a pointer, with what the
// registry and the codec need to know of the type. One constant per type (the record's kOps).
struct RecordOps {
  std::string_view name;  // bare schema name
  int index;              // position in the schema order
  std::span<const FieldInfo> fields;
  std::span<const uint8_t> file;  // the compressed schema that Descriptor gives
  void* (*create)();              // a new zero record on the heap
  void (*destroy)(void*);
  bool (*equals)(const void*, const void*);
  size_t (*size)(const void*);
  size_t (*backwards)(const void*, uint8_t*, size_t);  // MarshalBackwards
  util::Status (*unmarshal)(void*, std::string_view);
  void (*discardUnknown)(void*);
  bool (*toDynamic)(const void*, google::protobuf::Message&);
};

template <class M>
struct RecordFunctions {
  static void* create() { return new M(); }
  static void destroy(void* r) { delete static_cast<M*>(r); }
  static bool equals(const void* a, const void* b) { return *static_cast<const M*>(a) == *static_cast<const M*>(b); }
  static size_t size(const void* r) { return static_cast<const M*>(r)->Size(); }
  static size_t backwards(const void* r, uint8_t* d, size_t end) {
    return static_cast<const M*>(r)->MarshalBackwards(d, end);
  }
  static util::Status unmarshal(void* r, std::string_view data) { return static_cast<M*>(r)->Unmarshal(data); }
  static void discardUnknown(void* r) { static_cast<M*>(r)->XXX_DiscardUnknown(); }
  static bool toDynamic(const void* r, google::protobuf::Message& out) {
    return static_cast<const M*>(r)->ToDynamic(out);
  }
};

// The RecordOps of M, whose schema is `file`.
template <class M>
constexpr RecordOps recordOps(std::span<const uint8_t> file) {
  using F = RecordFunctions<M>;
  return {M::kName,   M::kIndex, M::kFields,    file,          &F::create,         &F::destroy,
          &F::equals, &F::size,  &F::backwards, &F::unmarshal, &F::discardUnknown, &F::toDynamic};
}

// A new zero record of the type in the registry's view.
std::unique_ptr<Message> newRecord(const RecordOps& ops);

// One registered message type.
struct MessageType {
  std::string_view name;  // bare schema name, the registry key
  int index;              // position in the schema order
  std::span<const FieldInfo> fields;
  const RecordOps* ops;
  // A new zero record in the registry's view.
  std::unique_ptr<Message> make() const { return newRecord(*ops); }
};

}  // namespace pb::runtime
