#include "tools/generator.h"

#include <google/protobuf/compiler/code_generator.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/unknown_field_set.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/services.h"

namespace tools {
namespace {

namespace gp = google::protobuf;

// Field options of the extension schema that d.proto imports.
constexpr int kJsonTagOption = 65005;
constexpr int kMoreTagsOption = 65006;

enum class Kind { Int64, String, RepeatedString, RepeatedInt64, Message, RepeatedMessage };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Int64:
      return "Int64";
    case Kind::String:
      return "String";
    case Kind::RepeatedString:
      return "RepeatedString";
    case Kind::RepeatedInt64:
      return "RepeatedInt64";
    case Kind::Message:
      return "Message";
    case Kind::RepeatedMessage:
      return "RepeatedMessage";
  }
  return "";
}

struct Field {
  const gp::FieldDescriptor* desc;
  std::string name;    // schema name
  std::string member;  // C++ member name
  int number;
  Kind kind;
  std::string type;  // C++ type of a message field's record, qualified
  std::string jsonKey;
  bool omitEmpty;
  bool hasColumn;
  std::string column;
};

struct Msg {
  const gp::Descriptor* desc;
  std::string name;
  int index;
  std::vector<Field> fields;  // declaration order
};

struct Options {
  std::string ns = "pb";
  std::string include;
  std::string clients;  // services that get client code, '+'-separated (tools/services.h)
};

bool parseOptions(const std::string& parameter, Options* o, std::string* error) {
  std::vector<std::pair<std::string, std::string>> kv;
  gp::compiler::ParseGeneratorParameter(parameter, &kv);
  for (auto& [k, v] : kv) {
    if (k == "namespace")
      o->ns = v;
    else if (k == "include")
      o->include = v;
    else if (k == "clients")
      o->clients = v;
    else {
      *error = "unknown parameter " + k;
      return false;
    }
  }
  return true;
}

std::string stripProto(const std::string& name) {
  std::string base = name;
  if (auto slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
  if (base.size() > 6 && base.ends_with(".proto")) base.resize(base.size() - 6);
  return base;
}

// "d" -> "D", "sample_set" -> "SampleSet": the suffix of the file's package-level names.
std::string camel(const std::string& base) {
  std::string out;
  bool up = true;
  for (char c : base) {
    if (c == '_' || c == '-' || c == '.') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    up = false;
  }
  return out;
}

std::vector<uint8_t> varint(uint64_t v) {
  std::vector<uint8_t> out;
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::string hex2(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The string value of an extension field option, read from the options' unknown fields (the
// plugin is not compiled against the extension schema).
bool stringOption(const gp::FieldDescriptor* f, int number, std::string* value) {
  const gp::FieldOptions& opts = f->options();
  const gp::UnknownFieldSet& unknown = opts.GetReflection()->GetUnknownFields(opts);
  bool found = false;
  for (int i = 0; i < unknown.field_count(); ++i) {
    const gp::UnknownField& u = unknown.field(i);
    if (u.number() == number && u.type() == gp::UnknownField::TYPE_LENGTH_DELIMITED) {
      *value = u.length_delimited();
      found = true;
    }
  }
  return found;
}

// db:"ID" in a tag text -> ID.
bool columnOf(const std::string& tags, std::string* column) {
  auto at = tags.find("db:\"");
  if (at == std::string::npos) return false;
  at += 4;
  auto end = tags.find('"', at);
  if (end == std::string::npos) return false;
  *column = tags.substr(at, end - at);
  return true;
}

const std::set<std::string>& cppReserved() {
  static const std::set<std::string> words = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch", "char",
      "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval", "constexpr", "constinit",
      "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype", "default", "delete", "do", "double",
      "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
      "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
      "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return", "short",
      "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "template", "this",
      "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual",
      "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      // macros of the C library
      "EOF", "NULL", "errno", "assert", "stdin", "stdout", "stderr", "BUFSIZ", "FILE", "major", "minor", "unix",
      "linux"};
  return words;
}

const std::set<std::string>& methodNames() {
  static const std::set<std::string> names = {"kName",
                                              "kIndex",
                                              "kFields",
                                              "Reset",
                                              "String",
                                              "ProtoMessage",
                                              "Descriptor",
                                              "Size",
                                              "Marshal",
                                              "MarshalTo",
                                              "MarshalToSizedBuffer",
                                              "MarshalBackwards",
                                              "Unmarshal",
                                              "XXX_Unmarshal",
                                              "XXX_Marshal",
                                              "XXX_Merge",
                                              "XXX_Size",
                                              "XXX_DiscardUnknown",
                                              "XXX_unrecognized",
                                              "XXX_sizecache",
                                              "ToDynamic",
                                              "kOps",
                                              "operator"};
  return names;
}

std::string serializedFile(const gp::FileDescriptor* f);
std::string gzip(const std::string& in);
void bytes(std::string& o, const std::string& data);
void dependencies(const gp::FileDescriptor* f, std::vector<const gp::FileDescriptor*>& out,
                  std::set<std::string>& seen);

class FileGenerator {
 public:
  FileGenerator(const gp::FileDescriptor* file, Options options) : file_(file), opt_(std::move(options)) {}

  bool collect(std::string* error);
  std::string header() const;
  std::string source() const;
  std::string headerName() const { return stripProto(file_->name()) + ".pb.h"; }
  std::string sourceName() const { return stripProto(file_->name()) + ".pb.cpp"; }

 private:
  std::string suffix() const { return camel(stripProto(file_->name())); }
  std::string q(const std::string& name) const { return "::" + opt_.ns + "::" + name; }
  std::string memberType(const Field& f) const;
  void getters(std::string& o, const Msg& m, const Field& f) const;
  void sizeCode(std::string& o, const Msg& m) const;
  void marshalCode(std::string& o, const Msg& m) const;
  void unmarshalCode(std::string& o, const Msg& m) const;
  void dynamicCode(std::string& o, const Msg& m) const;
  void discardCode(std::string& o, const Msg& m) const;
  void descriptorData(std::string& o) const;
  // The client code of the selected services (tools/services.h).
  void services(std::string& header, std::string& source) const {
    header += clientDeclarations(clients_, opt_.ns);
    source += clientDefinitions(clients_, opt_.ns);
  }
  std::vector<const Msg*> definitionOrder() const;
  std::string gzipped() const { return gzip(serializedFile(file_)); }

  const gp::FileDescriptor* file_;
  Options opt_;
  std::vector<Msg> msgs_;
  std::vector<const gp::ServiceDescriptor*> clients_;
};

bool FileGenerator::collect(std::string* error) {
  if (!selectServices(file_, opt_.clients, &clients_, error)) return false;
  if (file_->syntax() != gp::FileDescriptor::SYNTAX_PROTO3) {
    *error = file_->name() + ": only proto3 schemas are supported";
    return false;
  }
  if (!file_->package().empty()) {
    *error = file_->name() + ": a package name is not supported (messages are registered by bare name)";
    return false;
  }
  if (file_->enum_type_count() > 0 || file_->extension_count() > 0) {
    *error = file_->name() + ": enumerations and extensions are not supported";
    return false;
  }
  for (int i = 0; i < file_->message_type_count(); ++i) {
    const gp::Descriptor* d = file_->message_type(i);
    Msg m{d, d->name(), i, {}};
    static const std::set<std::string> runtimeNames = {"runtime",
                                                       "codec",
                                                       "wire",
                                                       "sovD",
                                                       "encodeVarintD",
                                                       "packedSizeD",
                                                       "encodePackedD",
                                                       "skipD",
                                                       "errNegativeLengthD",
                                                       "errIntegerOverflowD",
                                                       "errEndOfGroupD",
                                                       "errUnexpectedEOF",
                                                       "errShortBuffer"};
    if (runtimeNames.count(d->name()) || cppReserved().count(d->name()) || d->name() == "schemaDescriptor" + suffix()) {
      *error = d->name() + ": the name is taken by the message runtime";
      return false;
    }
    if (d->nested_type_count() || d->enum_type_count() || d->oneof_decl_count() || d->extension_count() ||
        d->extension_range_count()) {
      *error = d->name() + ": nested types, enumerations, oneofs and extensions are not supported";
      return false;
    }
    std::set<std::string> taken = methodNames();
    taken.insert(d->name());
    for (int j = 0; j < d->field_count(); ++j) taken.insert("Get" + d->field(j)->name());
    for (int j = 0; j < d->field_count(); ++j) {
      const gp::FieldDescriptor* fd = d->field(j);
      Field f{fd, fd->name(), "", fd->number(), Kind::Int64, "", "", true, false, ""};
      bool repeated = fd->is_repeated();
      switch (fd->type()) {
        case gp::FieldDescriptor::TYPE_INT64:
          f.kind = repeated ? Kind::RepeatedInt64 : Kind::Int64;
          if (repeated && !fd->is_packed()) {
            *error = d->name() + "." + fd->name() + ": an unpacked repeated int64 is not supported";
            return false;
          }
          break;
        case gp::FieldDescriptor::TYPE_STRING:
          f.kind = repeated ? Kind::RepeatedString : Kind::String;
          break;
        case gp::FieldDescriptor::TYPE_MESSAGE:
          if (fd->is_map() || fd->message_type()->file() != file_ || fd->message_type()->containing_type() != nullptr) {
            *error = d->name() + "." + fd->name() + ": only top-level messages of the same file may be nested";
            return false;
          }
          f.kind = repeated ? Kind::RepeatedMessage : Kind::Message;
          f.type = q(fd->message_type()->name());
          break;
        default:
          *error = d->name() + "." + fd->name() + ": field type " + fd->type_name() + " is not supported";
          return false;
      }
      if (fd->has_optional_keyword()) {
        *error = d->name() + "." + fd->name() + ": proto3 optional is not supported";
        return false;
      }
      f.member = fd->name();
      while (taken.count(f.member) || cppReserved().count(f.member)) f.member += "_";
      if (f.member != fd->name()) taken.insert(f.member);
      std::string v;
      if (stringOption(fd, kJsonTagOption, &v)) {
        f.jsonKey = v;
        f.omitEmpty = false;
      } else {
        f.jsonKey = fd->name();
        f.omitEmpty = true;
      }
      if (stringOption(fd, kMoreTagsOption, &v)) f.hasColumn = columnOf(v, &f.column);
      m.fields.push_back(std::move(f));
    }
    msgs_.push_back(std::move(m));
  }
  // A message may contain another only by value; a cycle cannot be laid out.
  std::map<std::string, int> state;
  std::function<bool(const Msg&)> visit = [&](const Msg& m) {
    int& s = state[m.name];
    if (s == 2) return true;
    if (s == 1) return false;
    s = 1;
    for (const Field& f : m.fields)
      if (f.kind == Kind::Message || f.kind == Kind::RepeatedMessage)
        if (!visit(msgs_[f.desc->message_type()->index()])) return false;
    state[m.name] = 2;
    return true;
  };
  for (const Msg& m : msgs_)
    if (!visit(m)) {
      *error = m.name + ": a message that contains itself is not supported";
      return false;
    }
  return true;
}

std::vector<const Msg*> FileGenerator::definitionOrder() const {
  std::vector<const Msg*> order;
  std::set<int> done;
  std::function<void(const Msg&)> visit = [&](const Msg& m) {
    if (done.count(m.index)) return;
    done.insert(m.index);
    for (const Field& f : m.fields)
      if (f.kind == Kind::Message || f.kind == Kind::RepeatedMessage) visit(msgs_[f.desc->message_type()->index()]);
    order.push_back(&m);
  };
  for (const Msg& m : msgs_) visit(m);
  return order;
}

std::string FileGenerator::memberType(const Field& f) const {
  switch (f.kind) {
    case Kind::Int64:
      return "::int64_t";
    case Kind::String:
      return "::std::string";
    case Kind::RepeatedString:
      return "::std::vector<::std::string>";
    case Kind::RepeatedInt64:
      return "::std::vector<::int64_t>";
    case Kind::Message:
      return "::std::optional<" + f.type + ">";
    case Kind::RepeatedMessage:
      return "::std::vector<" + f.type + ">";
  }
  return "";
}

void FileGenerator::getters(std::string& o, const Msg& m, const Field& f) const {
  const std::string g = "Get" + f.name;
  const std::string& x = f.member;
  switch (f.kind) {
    case Kind::Int64:
      o += "  ::int64_t " + g + "() const { return " + x + "; }\n";
      o += "  static ::int64_t " + g + "(const " + m.name + "* m) { return m ? m->" + x + " : 0; }\n";
      break;
    case Kind::String:
      o += "  const ::std::string& " + g + "() const { return " + x + "; }\n";
      o += "  static const ::std::string& " + g + "(const " + m.name + "* m) { return m ? m->" + x +
           " : ::pb::runtime::emptyString(); }\n";
      break;
    case Kind::RepeatedString:
    case Kind::RepeatedInt64:
    case Kind::RepeatedMessage: {
      std::string elem = f.kind == Kind::RepeatedString  ? "::std::string"
                         : f.kind == Kind::RepeatedInt64 ? "::int64_t"
                                                         : f.type;
      o += "  const ::std::vector<" + elem + ">& " + g + "() const { return " + x + "; }\n";
      o += "  static const ::std::vector<" + elem + ">& " + g + "(const " + m.name + "* m) { return m ? m->" + x +
           " : ::pb::runtime::emptyList<" + elem + ">(); }\n";
      break;
    }
    case Kind::Message:
      o += "  const " + f.type + "* " + g + "() const { return " + x + " ? &*" + x + " : nullptr; }\n";
      o += "  static const " + f.type + "* " + g + "(const " + m.name + "* m) { return m ? m->" + g +
           "() : nullptr; }\n";
      break;
  }
}

std::string FileGenerator::header() const {
  std::string o;
  o += "// Generated by protoc-gen-wendle from " + file_->name() + ". Do not edit.\n";
  o += "#pragma once\n\n";
  o += "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <optional>\n#include <span>\n"
       "#include <string>\n#include <string_view>\n#include <vector>\n\n";
  o += "#include \"pkg/util/error.h\"\n#include \"tolvaneclient/pb/codec.h\"\n"
       "#include \"tolvaneclient/pb/message.h\"\n#include \"tolvaneclient/pb/registry.h\"\n"
       "#include \"tolvaneclient/pb/wire.h\"\n";
  if (!clients_.empty()) o += "#include \"tolvaneclient/pb/call.h\"\n";
  o += "\n";
  o += "namespace " + opt_.ns + " {\n\n";
  o += "// The serialized descriptor of " + file_->name() + ", one gzip member.\n";
  o += "extern const ::std::array<::uint8_t, " + std::to_string(gzipped().size()) + "> schemaDescriptor" + suffix() +
       ";\n\n";
  for (const Msg* mp : definitionOrder()) {
    const Msg& m = *mp;
    o += "// Message " + std::to_string(m.index) + " of the schema order.\n";
    o += "struct " + m.name + " {\n";
    o += "  static constexpr ::std::string_view kName = " + quote(m.name) + ";\n";
    o += "  static constexpr int kIndex = " + std::to_string(m.index) + ";\n";
    o += "  // Fields in declaration order: name, number, kind, JSON key, omit-when-empty, column.\n";
    o += "  static constexpr ::std::array<::pb::runtime::FieldInfo, " + std::to_string(m.fields.size()) +
         "> kFields{{\n";
    for (const Field& f : m.fields)
      o += "      {" + quote(f.name) + ", " + std::to_string(f.number) +
           ", ::pb::runtime::FieldKind::" + kindName(f.kind) + ", " + quote(f.jsonKey) + ", " +
           (f.omitEmpty ? "true" : "false") + ", " + (f.hasColumn ? "true" : "false") + ", " + quote(f.column) + "},\n";
    o += "  }};\n\n";
    // Every member has an initialiser: a designated initialiser of a message names only the
    // fields it sets.
    for (const Field& f : m.fields) {
      o += "  " + memberType(f) + " " + f.member + (f.kind == Kind::Int64 ? " = 0" : "{}") + ";\n";
    }
    o += "  // Raw bytes of the fields this message does not declare, in arrival order.\n";
    o += "  ::std::string XXX_unrecognized{};\n";
    o += "  ::int32_t XXX_sizecache = 0;\n\n";
    o += "  void Reset() { *this = " + m.name + "{}; }\n";
    o += "  // The functions of this type that the runtime calls through.\n";
    o += "  static const ::pb::runtime::RecordOps kOps;\n\n";
    o += "  ::std::string String() const { return ::pb::runtime::textOf(kOps, this); }\n";
    o += "  void ProtoMessage() const {}\n";
    o +=
        "  ::pb::runtime::DescriptorInfo Descriptor() const { return {schemaDescriptor" + suffix() + ", {kIndex}}; }\n";
    o += "  ::std::size_t Size() const;\n";
    o += "  static ::std::size_t Size(const " + m.name + "* m) { return m ? m->Size() : 0; }\n";
    o += "  ::util::Result<::std::string> Marshal() const { return ::pb::codec::marshal(*this); }\n";
    o += "  ::util::Result<::std::size_t> MarshalTo(::std::span<::uint8_t> buf) const {\n"
         "    return ::pb::codec::marshalTo(kOps, this, buf);\n  }\n";
    o += "  ::util::Result<::std::size_t> MarshalToSizedBuffer(::std::span<::uint8_t> buf) const {\n"
         "    return ::pb::codec::marshalToSizedBuffer(kOps, this, buf);\n  }\n";
    o += "  // Writes the encoding so that it ends at offset end of d; returns its first offset.\n";
    o += "  ::std::size_t MarshalBackwards(::uint8_t* d, ::std::size_t end) const;\n";
    o += "  ::util::Status Unmarshal(::std::string_view data);\n";
    o += "  ::util::Status XXX_Unmarshal(::std::string_view data) { return Unmarshal(data); }\n";
    o += "  ::util::Result<::std::string> XXX_Marshal(::std::string buf, bool deterministic) const {\n"
         "    return ::pb::codec::xxxMarshal(kOps, this, ::std::move(buf), deterministic);\n  }\n";
    o += "  void XXX_Merge(const " + m.name + "& src) { ::pb::codec::merge(kOps, this, &src); }\n";
    o += "  ::std::size_t XXX_Size() const { return Size(); }\n";
    o += "  static ::std::size_t XXX_Size(const " + m.name + "* m) { return Size(m); }\n";
    o += "  void XXX_DiscardUnknown();\n";
    o += "  // False when some unrecognised bytes could not be held by out exactly.\n";
    o += "  bool ToDynamic(::google::protobuf::Message& out) const;\n\n";
    for (const Field& f : m.fields) getters(o, m, f);
    o += "\n  bool operator==(const " + m.name + "&) const = default;\n";
    o += "};\n\n";
  }
  std::string unusedSource;
  services(o, unusedSource);
  o += "}  // namespace " + opt_.ns + "\n";
  return o;
}

std::string keyLen(const Field& f, int wireType) {
  return std::to_string(varint((uint64_t(f.number) << 3) | wireType).size());
}

int wireTypeOf(Kind k) { return k == Kind::Int64 ? 0 : 2; }

void FileGenerator::sizeCode(std::string& o, const Msg& m) const {
  o += "::std::size_t " + m.name + "::Size() const {\n  ::std::size_t n = 0;\n";
  for (const Field& f : m.fields) {
    const std::string& x = f.member;
    const std::string k = keyLen(f, wireTypeOf(f.kind));
    switch (f.kind) {
      case Kind::Int64:
        o += "  if (" + x + " != 0) n += " + k + " + ::pb::sovD(static_cast<::uint64_t>(" + x + "));\n";
        break;
      case Kind::String:
        o += "  if (!" + x + ".empty()) n += " + k + " + " + x + ".size() + ::pb::sovD(" + x + ".size());\n";
        break;
      case Kind::RepeatedString:
        o += "  for (const auto& e : " + x + ") n += " + k + " + e.size() + ::pb::sovD(e.size());\n";
        break;
      case Kind::RepeatedInt64:
        o += "  if (!" + x + ".empty()) {\n    const ::std::size_t l = ::pb::packedSizeD(" + x + ");\n    n += " + k +
             " + l + ::pb::sovD(l);\n  }\n";
        break;
      case Kind::Message:
        o += "  if (" + x + ") {\n    ::std::size_t l = " + x + "->Size();\n    n += " + k +
             " + l + ::pb::sovD(l);\n  }\n";
        break;
      case Kind::RepeatedMessage:
        o += "  for (const auto& e : " + x + ") {\n    ::std::size_t l = e.Size();\n    n += " + k +
             " + l + ::pb::sovD(l);\n  }\n";
        break;
    }
  }
  o += "  n += XXX_unrecognized.size();\n  return n;\n}\n\n";
}

std::string writeKey(const Field& f, const std::string& indent) {
  auto key = varint((uint64_t(f.number) << 3) | wireTypeOf(f.kind));
  std::string o;
  if (key.size() == 1) return indent + "d[--i] = " + hex2(key[0]) + ";\n";
  o += indent + "i -= " + std::to_string(key.size()) + ";\n";
  for (size_t b = 0; b < key.size(); ++b) o += indent + "d[i + " + std::to_string(b) + "] = " + hex2(key[b]) + ";\n";
  return o;
}

void FileGenerator::marshalCode(std::string& o, const Msg& m) const {
  o += "::std::size_t " + m.name + "::MarshalBackwards(::uint8_t* d, ::std::size_t i) const {\n";
  o += "  if (!XXX_unrecognized.empty()) {\n    i -= XXX_unrecognized.size();\n"
       "    ::std::memcpy(d + i, XXX_unrecognized.data(), XXX_unrecognized.size());\n  }\n";
  std::vector<const Field*> byNumber;
  for (const Field& f : m.fields) byNumber.push_back(&f);
  std::sort(byNumber.begin(), byNumber.end(), [](auto* a, auto* b) { return a->number > b->number; });
  for (const Field* fp : byNumber) {
    const Field& f = *fp;
    const std::string& x = f.member;
    o += "  // " + f.name + " = " + std::to_string(f.number) + "\n";
    switch (f.kind) {
      case Kind::Int64:
        o += "  if (" + x + " != 0) {\n    i = ::pb::encodeVarintD(d, i, static_cast<::uint64_t>(" + x + "));\n" +
             writeKey(f, "    ") + "  }\n";
        break;
      case Kind::String:
        o += "  if (!" + x + ".empty()) {\n    i -= " + x + ".size();\n    ::std::memcpy(d + i, " + x + ".data(), " +
             x + ".size());\n    i = ::pb::encodeVarintD(d, i, " + x + ".size());\n" + writeKey(f, "    ") + "  }\n";
        break;
      case Kind::RepeatedString:
        o += "  for (auto it = " + x + ".rbegin(); it != " + x +
             ".rend(); ++it) {\n    i -= it->size();\n    if (!it->empty()) ::std::memcpy(d + i, it->data(), "
             "it->size());\n"
             "    i = ::pb::encodeVarintD(d, i, it->size());\n" +
             writeKey(f, "    ") + "  }\n";
        break;
      case Kind::RepeatedInt64:
        o += "  if (!" + x + ".empty()) {\n    const ::std::size_t stop = i;\n    i = ::pb::encodePackedD(d, i, " + x +
             ");\n"
             "    i = ::pb::encodeVarintD(d, i, stop - i);\n" +
             writeKey(f, "    ") + "  }\n";
        break;
      case Kind::Message:
        o += "  if (" + x + ") {\n    const ::std::size_t stop = i;\n    i = " + x +
             "->MarshalBackwards(d, i);\n    i = ::pb::encodeVarintD(d, i, stop - i);\n" + writeKey(f, "    ") +
             "  }\n";
        break;
      case Kind::RepeatedMessage:
        o += "  for (auto it = " + x + ".rbegin(); it != " + x +
             ".rend(); ++it) {\n    const ::std::size_t stop = i;\n    i = it->MarshalBackwards(d, i);\n"
             "    i = ::pb::encodeVarintD(d, i, stop - i);\n" +
             writeKey(f, "    ") + "  }\n";
        break;
    }
  }
  o += "  return i;\n}\n\n";
}

void FileGenerator::unmarshalCode(std::string& o, const Msg& m) const {
  const std::string failCode = "return ::pb::wire::failWith(c);";
  o += "::util::Status " + m.name + "::Unmarshal(::std::string_view data) {\n";
  o += "  const auto* d = reinterpret_cast<const ::uint8_t*>(data.data());\n";
  o += "  const ::std::size_t n = data.size();\n  ::std::size_t p = 0;\n";
  o += "  while (p < n) {\n    const ::std::size_t start = p;\n    ::uint64_t key;\n";
  o += "    if (auto c = ::pb::wire::readVarint(d, n, p, key); c != ::pb::wire::Code::ok) " + failCode + "\n";
  o += "    const int fieldNum = static_cast<::int32_t>(static_cast<::uint32_t>(key >> 3));\n";
  o += "    const int wireType = static_cast<int>(key & 7);\n";
  o += "    if (wireType == 4) return ::pb::wire::endGroupForNonGroup(" + quote(m.name) + ");\n";
  o += "    if (fieldNum <= 0) return ::pb::wire::illegalTag(" + quote(m.name) + ", fieldNum, wireType);\n";
  o += "    switch (fieldNum) {\n";
  for (const Field& f : m.fields) {
    const std::string& x = f.member;
    const std::string wrong = "return ::pb::wire::wrongWireType(wireType, " + quote(f.name) + ");";
    o += "      case " + std::to_string(f.number) + ": {  // " + f.name + "\n";
    const std::string readLen =
        "        ::std::size_t end;\n        if (auto c = ::pb::wire::readLength(d, n, p, end); c != "
        "::pb::wire::Code::ok) " +
        failCode + "\n";
    switch (f.kind) {
      case Kind::Int64:
        // The field takes the bits as they are read: a cut or overlong varint leaves them.
        o += "        if (wireType != 0) " + wrong + "\n        ::uint64_t v;\n";
        o += "        const auto c = ::pb::wire::readVarintBits(d, n, p, v);\n";
        o += "        " + x + " = static_cast<::int64_t>(v);\n";
        o += "        if (c != ::pb::wire::Code::ok) " + failCode + "\n";
        break;
      case Kind::String:
        o += "        if (wireType != 2) " + wrong + "\n";
        o += "        if (auto c = ::pb::wire::readString(d, n, p, " + x + "); c != ::pb::wire::Code::ok) " + failCode +
             "\n";
        break;
      case Kind::RepeatedString:
        o += "        if (wireType != 2) " + wrong + "\n";
        o += "        if (auto c = ::pb::wire::readStringTo(d, n, p, " + x + "); c != ::pb::wire::Code::ok) " +
             failCode + "\n";
        break;
      case Kind::RepeatedInt64:
        o += "        if (wireType == 0) {\n          ::uint64_t v;\n";
        o += "          if (auto c = ::pb::wire::readVarint(d, n, p, v); c != ::pb::wire::Code::ok) " + failCode + "\n";
        o += "          " + x + ".push_back(static_cast<::int64_t>(v));\n";
        o += "        } else if (wireType == 2) {\n  " + readLen.substr(0, readLen.find('\n') + 1) + "  " +
             readLen.substr(readLen.find('\n') + 1);
        o += "          if (auto c = ::pb::wire::readPackedD(d, p, end, " + x + "); c != ::pb::wire::Code::ok) " +
             failCode + "\n";
        o += "          p = end;\n";
        o += "        } else {\n          " + wrong + "\n        }\n";
        break;
      case Kind::Message:
        o += "        if (wireType != 2) " + wrong + "\n" + readLen;
        o += "        if (!" + x + ") " + x + ".emplace();\n";
        o += "        if (auto st = " + x +
             "->Unmarshal(::std::string_view(data.data() + p, end - p)); !st) return st;\n        p = end;\n";
        break;
      case Kind::RepeatedMessage:
        o += "        if (wireType != 2) " + wrong + "\n" + readLen;
        o += "        auto& e = " + x + ".emplace_back();\n";
        o += "        if (auto st = e.Unmarshal(::std::string_view(data.data() + p, end - p)); !st) return st;\n       "
             " p = end;\n";
        break;
    }
    o += "        break;\n      }\n";
  }
  o += "      default: {\n";
  o += "        if (auto st = ::pb::wire::keepUnknown(data, start, p, XXX_unrecognized); !st) return st;\n";
  o += "        break;\n      }\n";
  o += "    }\n  }\n  return {};\n}\n\n";
}

void FileGenerator::dynamicCode(std::string& o, const Msg& m) const {
  o += "bool " + m.name + "::ToDynamic(::google::protobuf::Message& out) const {\n";
  o += "  ::pb::runtime::DynamicFields f(out);\n  bool exact = true;\n";
  for (const Field& f : m.fields) {
    const std::string& x = f.member;
    const std::string n = std::to_string(f.number);
    switch (f.kind) {
      case Kind::Int64:
        o += "  f.int64(" + n + ", " + x + ");\n";
        break;
      case Kind::String:
        o += "  f.string(" + n + ", " + x + ");\n";
        break;
      case Kind::RepeatedString:
        o += "  f.strings(" + n + ", " + x + ");\n";
        break;
      case Kind::RepeatedInt64:
        o += "  f.int64s(" + n + ", " + x + ");\n";
        break;
      case Kind::Message:
        o += "  if (" + x + ") exact = " + x + "->ToDynamic(f.message(" + n + ")) && exact;\n";
        break;
      case Kind::RepeatedMessage:
        o += "  for (const auto& e : " + x + ") exact = e.ToDynamic(f.addMessage(" + n + ")) && exact;\n";
        break;
    }
  }
  o += "  return f.unknown(XXX_unrecognized) && exact;\n}\n\n";
}

void FileGenerator::discardCode(std::string& o, const Msg& m) const {
  o += "void " + m.name + "::XXX_DiscardUnknown() {\n  XXX_unrecognized = ::std::string();\n";
  for (const Field& f : m.fields) {
    if (f.kind == Kind::Message) o += "  if (" + f.member + ") " + f.member + "->XXX_DiscardUnknown();\n";
    if (f.kind == Kind::RepeatedMessage) o += "  for (auto& e : " + f.member + ") e.XXX_DiscardUnknown();\n";
  }
  o += "}\n\n";
}

std::string serializedFile(const gp::FileDescriptor* f) {
  gp::FileDescriptorProto proto;
  f->CopyTo(&proto);
  f->CopyJsonNameTo(&proto);
  std::string out;
  proto.SerializeToString(&out);
  return out;
}

// One gzip member, no name, modification time 0, level 9.
std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  gz_header h{};
  h.os = 255;
  deflateSetHeader(&z, &h);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void bytes(std::string& o, const std::string& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) o += "    ";
    o += hex2(static_cast<uint8_t>(data[i]));
    o += (i + 1) % 16 == 0 || i + 1 == data.size() ? ",\n" : ", ";
  }
}

void dependencies(const gp::FileDescriptor* f, std::vector<const gp::FileDescriptor*>& out,
                  std::set<std::string>& seen) {
  for (int i = 0; i < f->dependency_count(); ++i) {
    const gp::FileDescriptor* dep = f->dependency(i);
    if (seen.count(dep->name())) continue;
    seen.insert(dep->name());
    dependencies(dep, out, seen);
    // descriptor.proto and its kind are in libprotobuf's own pool already.
    if (!dep->name().starts_with("google/protobuf/")) out.push_back(dep);
  }
}

std::string FileGenerator::source() const {
  std::string o;
  o += "// Generated by protoc-gen-wendle from " + file_->name() + ". Do not edit.\n";
  o += "#include \"" + (opt_.include.empty() ? "" : opt_.include + "/") + headerName() + "\"\n\n";
  o += "#include <cstring>\n\n";
  o += "namespace " + opt_.ns + " {\n\n";
  const std::string gz = gzipped();
  o += "constexpr ::std::array<::uint8_t, " + std::to_string(gz.size()) + "> schemaDescriptor" + suffix() + "{{\n";
  bytes(o, gz);
  o += "}};\n\n";
  for (const Msg& m : msgs_) {
    o += "// ---- " + m.name + " ----\n\n";
    sizeCode(o, m);
    marshalCode(o, m);
    unmarshalCode(o, m);
    discardCode(o, m);
    dynamicCode(o, m);
    o += "constinit const ::pb::runtime::RecordOps " + m.name + "::kOps = ::pb::runtime::recordOps<" + m.name +
         ">(schemaDescriptor" + suffix() + ");\n\n";
  }
  std::vector<const gp::FileDescriptor*> deps;
  std::set<std::string> seen;
  dependencies(file_, deps, seen);
  o += "namespace {\n\n";
  for (size_t i = 0; i < deps.size(); ++i) {
    const std::string raw = serializedFile(deps[i]);
    o += "// " + deps[i]->name() + "\n";
    o += "constexpr ::std::array<::uint8_t, " + std::to_string(raw.size()) + "> kDependency" + std::to_string(i) +
         "{{\n";
    bytes(o, raw);
    o += "}};\n\n";
  }
  o += "constexpr ::pb::runtime::SchemaFile kFiles[] = {\n";
  for (size_t i = 0; i < deps.size(); ++i)
    o += "    {" + quote(deps[i]->name()) + ", kDependency" + std::to_string(i) + ", false},\n";
  o += "    {" + quote(file_->name()) + ", schemaDescriptor" + suffix() + ", true},\n};\n\n";
  o += "// Every message type under its bare name, in schema order.\n";
  o += "constexpr ::pb::runtime::MessageType kTypes[] = {\n";
  for (const Msg& m : msgs_)
    o += "    {" + quote(m.name) + ", " + std::to_string(m.index) + ", " + m.name + "::kFields, &" + m.name +
         "::kOps},\n";
  if (msgs_.empty()) o += "    {}\n";
  o += "};\n\n";
  o += "[[maybe_unused]] const bool kRegistered = (::pb::runtime::registerSchema(kFiles, ::std::span<const "
       "::pb::runtime::MessageType>(kTypes, " +
       std::to_string(msgs_.size()) + ")), true);\n\n";
  o += "}  // namespace\n";
  std::string unusedHeader;
  services(unusedHeader, o);
  o += "}  // namespace " + opt_.ns + "\n";
  return o;
}

}  // namespace

bool MessageCodeGenerator::Generate(const gp::FileDescriptor* file, const std::string& parameter,
                                    gp::compiler::GeneratorContext* context, std::string* error) const {
  Options options;
  if (!parseOptions(parameter, &options, error)) return false;
  FileGenerator gen(file, options);
  if (!gen.collect(error)) return false;
  for (auto [name, text] : {std::pair{gen.headerName(), gen.header()}, std::pair{gen.sourceName(), gen.source()}}) {
    std::unique_ptr<gp::io::ZeroCopyOutputStream> out(context->Open(name));
    void* data;
    int size;
    size_t at = 0;
    while (at < text.size()) {
      if (!out->Next(&data, &size)) {
        *error = "cannot write " + name;
        return false;
      }
      size_t n = std::min(static_cast<size_t>(size), text.size() - at);
      std::memcpy(data, text.data() + at, n);
      at += n;
      if (n < static_cast<size_t>(size)) out->BackUp(size - static_cast<int>(n));
    }
  }
  return true;
}

}  // namespace tools
