// The client code of a schema's services, for the protoc plugin: per selected service S an
// interface SClient with one method per rpc in schema order, the record that implements it over
// a channel (field cc), and the constructor NewSClient(channel). Every method makes one unary
// call on "/S/Method" (pb::runtime::invoke in tolvaneclient/pb/call.h).
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace tools {

// The services named in `names` ('+'-separated, e.g. "A+KespA"), in the file's order. Fails
// for a name that is no service of the file, a streaming method, or a request or reply type
// that is not a top-level message of the file.
bool selectServices(const google::protobuf::FileDescriptor* file, const std::string& names,
                    std::vector<const google::protobuf::ServiceDescriptor*>* out, std::string* error);

// The record that implements a service's interface: the service name with its first letter
// lower-cased and the rest upper-cased, then "Client" ("A" -> "aClient", "KespA" -> "kESPAClient").
std::string clientRecordName(const std::string& service);

// The declarations for the header (inside namespace ns) and the definitions for the source.
std::string clientDeclarations(const std::vector<const google::protobuf::ServiceDescriptor*>& services,
                               const std::string& ns);
std::string clientDefinitions(const std::vector<const google::protobuf::ServiceDescriptor*>& services,
                              const std::string& ns);

}  // namespace tools
