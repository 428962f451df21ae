// Registration of the generated schemas with libprotobuf and the registry of message types.
//
// Generated code calls registerSchema() once during static initialisation: every message type
// goes into the registry under its bare name, in schema order, and the files into one
// DescriptorPool (over the generated pool, for descriptor.proto) under their own names, which is
// built when it is first used.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolvaneclient/pb/message.h"

namespace google::protobuf {
class DescriptorPool;
class Descriptor;
class FieldDescriptor;
class Reflection;
class Message;
class UnknownFieldSet;
}  // namespace google::protobuf

namespace pb::runtime {

// One schema file as the generator embeds it: a serialized FileDescriptorProto, gzip-compressed
// when `gzipped`. Files come in dependency order.
struct SchemaFile {
  std::string_view name;
  std::span<const uint8_t> descriptor;
  bool gzipped;
};

// Adds the files (those already present are skipped) and the message types. A file that does
// not build is a defect of the build: it is reported on standard error and the process aborts,
// when the pool is first used.
void registerSchema(std::span<const SchemaFile> files, std::span<const MessageType> types);

// The registered message type with this bare name, or null.
const MessageType* findType(std::string_view name);
// Every registered message type in registration (schema) order.
std::span<const MessageType* const> registeredTypes();

// The pool holding every registered file.
const google::protobuf::DescriptorPool& descriptorPool();
// The schema entry of a message, or null.
const google::protobuf::Descriptor* findDescriptor(std::string_view name);
// A new empty dynamic message of the named type, or null.
std::unique_ptr<google::protobuf::Message> newDynamic(std::string_view name);

// The runtime's compact one-line text form of the record r of the type ops.
std::string textOf(const RecordOps& ops, const void* r);

// Adds the unrecognised bytes of a record (whole fields, as the decoder kept them) to set.
// libprotobuf refuses a group that an end-group key of another field number closes, which the
// decoder accepts; such a group goes in under its opening number with the fields inside it, and
// the result is false: set then stands for the bytes in the text form but would not write them
// back as they came.
bool putUnknown(std::string_view raw, google::protobuf::UnknownFieldSet& set);

// What a generated ToDynamic writes into a dynamic message of the record's type, by field
// number, so that the generated code needs none of libprotobuf's headers. Zero values and
// empty lists are left out, as the encoding leaves them out.
class DynamicFields {
 public:
  explicit DynamicFields(google::protobuf::Message& out);
  void int64(int number, int64_t v);
  void string(int number, const std::string& v);
  void int64s(int number, const std::vector<int64_t>& v);
  void strings(int number, const std::vector<std::string>& v);
  // The nested message of a singular field (made present) and a new element of a list.
  google::protobuf::Message& message(int number);
  google::protobuf::Message& addMessage(int number);
  // putUnknown of the record's unrecognised bytes (none: true).
  bool unknown(std::string_view raw);

 private:
  const google::protobuf::FieldDescriptor* field(int number) const;

  google::protobuf::Message& out_;
  const google::protobuf::Descriptor* desc_;
  const google::protobuf::Reflection* refl_;
};

// The runtime's deterministic encoder, appending the record r of the type ops to buf. For this
// schema (no maps) it writes what the record's own encoding writes, except that it re-encodes
// unrecognised fields that it parses; a record whose unrecognised bytes it cannot hold is
// appended in its own encoding, so that those bytes are written back as they came.
util::Result<std::string> deterministicMarshal(std::string buf, const RecordOps& ops, const void* r);

}  // namespace pb::runtime
