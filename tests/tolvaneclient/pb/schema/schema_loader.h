// Loads the descriptor set that protoc makes of d.proto (with its imports) into a
// DescriptorPool of its own, once per test program.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <optional>
#include <string>

namespace schematest {

struct Schema {
  google::protobuf::FileDescriptorSet set;  // as protoc wrote it
  google::protobuf::DescriptorPool pool;
  const google::protobuf::FileDescriptorProto* proto = nullptr;  // d.proto in `set`
  const google::protobuf::FileDescriptor* file = nullptr;        // d.proto in `pool`
  const google::protobuf::FileDescriptor* options = nullptr;     // the imported options schema
};

// Fails the calling test (ADD_FAILURE) and returns nullptr when the set cannot be
// read or built; every test starts with ASSERT_NE(schema(), nullptr).
const Schema* schema();

// The value of a string option, given by number, from an options message whose
// extension the generated runtime does not know (it arrives as an unknown field).
std::optional<std::string> stringOption(const google::protobuf::Message& options, int number);
// The same for a varint option.
std::optional<uint64_t> varintOption(const google::protobuf::Message& options, int number);

}  // namespace schematest
