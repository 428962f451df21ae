// The protoc plugin that turns a proto3 schema into C++ records with their own encoder,
// decoder and sizer (see tolvaneclient/pb/ for the runtime they use).
//
// Parameters (protoc --wendle_out=<params>:<dir>), comma-separated key=value:
//   namespace=<ns>    C++ namespace of the records (default pb)
//   include=<prefix>  directory under which the generated header is included (default none)
#pragma once

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace tools {

class MessageCodeGenerator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
};

}  // namespace tools
