// What every generated message shares: its field metadata, the pair its Descriptor gives, and
// a type-erased view (Message) for code that handles messages by registry entry.
//
// Generated records are plain aggregates (designated initialisers, ==, copy and move work);
// their operations are non-virtual member functions. Boxed<M> adapts one record to Message.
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
  std::string_view name;    // the schema's field name (the member name may carry a trailing _)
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

template <class M>
class Boxed final : public Message {
 public:
  M value;

  Boxed() = default;
  explicit Boxed(M v) : value(std::move(v)) {}

  std::string_view TypeName() const override { return M::kName; }
  void Reset() override { value.Reset(); }
  std::string String() const override { return value.String(); }
  void ProtoMessage() const override { value.ProtoMessage(); }
  DescriptorInfo Descriptor() const override { return value.Descriptor(); }
  size_t Size() const override { return value.Size(); }
  util::Result<std::string> Marshal() const override { return value.Marshal(); }
  util::Result<size_t> MarshalTo(std::span<uint8_t> buf) const override { return value.MarshalTo(buf); }
  util::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const override {
    return value.MarshalToSizedBuffer(buf);
  }
  util::Status Unmarshal(std::string_view data) override { return value.Unmarshal(data); }
  util::Status XXX_Unmarshal(std::string_view data) override { return value.XXX_Unmarshal(data); }
  util::Result<std::string> XXX_Marshal(std::string buf, bool deterministic) const override {
    return value.XXX_Marshal(std::move(buf), deterministic);
  }
  size_t XXX_Size() const override { return value.XXX_Size(); }
  void XXX_DiscardUnknown() override { value.XXX_DiscardUnknown(); }
  bool ToDynamic(google::protobuf::Message& out) const override { return value.ToDynamic(out); }
  std::span<const FieldInfo> Fields() const override { return M::kFields; }
  bool MergeFrom(const Message& other) override {
    auto* o = dynamic_cast<const Boxed*>(&other);
    if (!o) return false;
    value.XXX_Merge(o->value);
    return true;
  }
  bool Equals(const Message& other) const override {
    auto* o = dynamic_cast<const Boxed*>(&other);
    return o && o->value == value;
  }
};

// One registered message type.
struct MessageType {
  std::string_view name;  // bare schema name, the registry key
  int index;              // position in the schema order
  std::unique_ptr<Message> (*make)();  // a new zero record in a Boxed
  std::span<const FieldInfo> fields;
};

template <class M>
std::unique_ptr<Message> makeBoxed() {
  return std::make_unique<Boxed<M>>();
}

}  // namespace pb::runtime
