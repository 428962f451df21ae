/*
 * Generates C++ client code for the unary gRPC services of one proto file. selectServices turns a
 * '+'-separated list of service names into validated descriptors in file order. It rejects unknown
 * names, streaming methods, and messages that are nested or come from another file.
 * clientDeclarations emits header text from that list: an abstract interface, a final record
 * holding the channel and timeout, and a factory declaration. clientDefinitions emits the matching
 * source text, so both need the same list and namespace.
 */
#include "tools/services.h"

#include <cctype>
#include <set>

namespace tools {
namespace {

namespace gp = google::protobuf;

// Example: method Get of service a.B gives "/a.B/Get".
std::string path(const gp::MethodDescriptor* m) { return "/" + m->service()->full_name() + "/" + m->name(); }

// Qualifies by the bare message name only, which is why usable admits only top-level messages of
// this file.
std::string q(const std::string& ns, const gp::Descriptor* d) { return "::" + ns + "::" + d->name(); }

// Stops before the closing parenthesis, so declarations append a default argument and definitions
// append ") const {".
std::string signature(const std::string& ns, const gp::MethodDescriptor* m, const std::string& owner) {
  return "::util::Result<" + q(ns, m->output_type()) + "> " + owner + m->name() +
         "(::grpc::ClientContext* ctx, const " + q(ns, m->input_type()) + "& in, const ::grpc::StubOptions& options";
}

bool usable(const gp::FileDescriptor* file, const gp::Descriptor* d) {
  return d->file() == file && d->containing_type() == nullptr;
}

}  // namespace

bool selectServices(const gp::FileDescriptor* file, const std::string& names,
                    std::vector<const gp::ServiceDescriptor*>* out, std::string* error) {
  std::set<std::string> wanted;
  size_t at = 0;
  // Uses <= so the last piece is read. For "A+B": at=0, end=1 gives "A", at=2; end=npos becomes 3,
  // giving "B", and at=4 ends the loop. Empty pieces, as in "A++B", are skipped, and the set
  // merges duplicates. An empty list selects nothing.
  while (at <= names.size()) {
    size_t end = names.find('+', at);
    if (end == std::string::npos) end = names.size();
    if (end > at) wanted.insert(names.substr(at, end - at));
    at = end + 1;
  }
  // Every name is checked before out is touched, so an unknown name fails without clearing it.
  for (const auto& name : wanted) {
    if (!file->FindServiceByName(name)) {
      *error = "clients: no service " + name + " in " + file->name();
      return false;
    }
  }
  out->clear();
  // Output follows the file's service order, not the order of the names.
  for (int i = 0; i < file->service_count(); ++i) {
    const gp::ServiceDescriptor* s = file->service(i);
    if (!wanted.count(s->name())) continue;
    for (int j = 0; j < s->method_count(); ++j) {
      const gp::MethodDescriptor* m = s->method(j);
      // The first streaming method fails the whole selection.
      if (m->client_streaming() || m->server_streaming()) {
        *error = "clients: " + path(m) + " streams; only unary methods get client code";
        return false;
      }
      if (!usable(file, m->input_type()) || !usable(file, m->output_type())) {
        *error = "clients: " + path(m) + " uses a message that is not a top-level message of " + file->name();
        return false;
      }
    }
    out->push_back(s);
  }
  return true;
}

// Lowercases the first character and uppercases the rest, so "Greeter" becomes "gREETERClient",
// which differs from the interface name "GreeterClient".
std::string clientRecordName(const std::string& service) {
  std::string out = service;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    out[i] = static_cast<char>(i == 0 ? std::tolower(c) : std::toupper(c));
  }
  return out + "Client";
}

std::string clientDeclarations(const std::vector<const gp::ServiceDescriptor*>& services, const std::string& ns) {
  std::string o;
  for (const gp::ServiceDescriptor* s : services) {
    const std::string iface = s->name() + "Client";
    const std::string record = clientRecordName(s->name());
    // Each selected service yields an interface, its implementing record and a factory
    // declaration.
    o += "// Client of service " + s->name() + ". Every method makes one unary call on \"/" + s->full_name() +
         "/<method>\"\n"
         "// with the caller's context (null: a new one; a context serves one call) and options, and\n"
         "// gives the reply or the call's error (pb::rpcError), never both. A call whose context has\n"
         "// no deadline gets the record's callTimeout.\n";
    o += "class " + iface + " {\n public:\n  virtual ~" + iface + "() = default;\n";
    for (int j = 0; j < s->method_count(); ++j) {
      const gp::MethodDescriptor* m = s->method(j);
      o += "  // " + path(m) + "\n";
      o += "  virtual " + signature(ns, m, "") + " = ::grpc::StubOptions()) const = 0;\n";
    }
    o += "};\n\n";
    o += "// The record that implements " + iface +
         " over the channel cc, with the deadline of calls\n"
         "// that bring none.\n";
    o += "class " + record + " final : public " + iface + " {\n public:\n";
    o += "  explicit " + record +
         "(::std::shared_ptr<::grpc::Channel> channel,\n"
         "      ::std::chrono::milliseconds timeout = ::pb::DefaultCallTimeout)\n"
         "      : cc(::std::move(channel)), callTimeout(timeout) {}\n";
    // The overrides repeat the default options, so calls made through the record type can omit
    // them too.
    for (int j = 0; j < s->method_count(); ++j)
      o += "  " + signature(ns, s->method(j), "") + " = ::grpc::StubOptions()) const override;\n";
    o += "\n  ::std::shared_ptr<::grpc::Channel> cc;\n  ::std::chrono::milliseconds callTimeout;\n};\n\n";
    o += "// A new " + record + " on the channel; it cannot fail.\n";
    o += "::std::shared_ptr<" + iface + "> New" + iface +
         "(::std::shared_ptr<::grpc::Channel> cc,\n"
         "    ::std::chrono::milliseconds callTimeout = ::pb::DefaultCallTimeout);\n\n";
  }
  return o;
}

// Defines exactly the members and factories that clientDeclarations declares for the same services
// and namespace.
std::string clientDefinitions(const std::vector<const gp::ServiceDescriptor*>& services, const std::string& ns) {
  std::string o;
  for (const gp::ServiceDescriptor* s : services) {
    const std::string iface = s->name() + "Client";
    const std::string record = clientRecordName(s->name());
    o += "// ---- " + iface + " ----\n\n";
    for (int j = 0; j < s->method_count(); ++j) {
      const gp::MethodDescriptor* m = s->method(j);
      o += signature(ns, m, record + "::") + ") const {\n";
      // Each body hands the record's channel and callTimeout, plus the fixed RPC path, to the
      // runtime's invoke.
      o += "  return ::pb::runtime::invoke<" + q(ns, m->output_type()) + ">(cc, ctx, \"" + path(m) +
           "\", in, options, callTimeout);\n}\n\n";
    }
    o += "::std::shared_ptr<" + iface + "> New" + iface +
         "(::std::shared_ptr<::grpc::Channel> cc, ::std::chrono::milliseconds callTimeout) {\n";
    o += "  return ::std::make_shared<" + record + ">(::std::move(cc), callTimeout);\n}\n\n";
  }
  return o;
}

}  // namespace tools
