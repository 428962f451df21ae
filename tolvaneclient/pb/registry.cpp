/*
 * Keeps the registry of generated message types and the libprotobuf DescriptorPool their schema
 * files are built into, and bridges records to libprotobuf's dynamic messages. registerSchema
 * queues files until pool() is first called, which builds them all under the mutex; files
 * registered after that are built at once. Record wraps a heap record and its RecordOps to serve
 * the type-erased Message interface, mostly by forwarding to the codec. The text form and the
 * deterministic encoding both copy the record into a dynamic message through its toDynamic, which
 * relies on DynamicFields and putUnknown.
 */
#include "tolvaneclient/pb/registry.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/unknown_field_set.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "tolvaneclient/pb/codec.h"
#include "tolvaneclient/pb/wire.h"

namespace pb::runtime {
namespace {

namespace gp = google::protobuf;

// The descriptors of the registered files and their dynamic messages.
struct Pool {
  // The generated pool is the underlay, so imports the binary already links in resolve without
  // being registered.
  gp::DescriptorPool pool{gp::DescriptorPool::generated_pool()};
  // Declared after pool, so the pool is constructed before the factory takes its address.
  gp::DynamicMessageFactory factory{&pool};
};

struct Registry {
  // The transparent comparator lets findType look up a string_view without building a string.
  std::map<std::string, const MessageType*, std::less<>> byName;
  // Registration order, which registeredTypes hands out as is.
  std::vector<const MessageType*> ordered;
  // The files are built into the pool when it is first needed, not while the program starts:
  // building them, and libprotobuf's descriptor.proto under them, was a quarter of the work
  // before main.
  std::vector<SchemaFile> files;
  Pool* pool = nullptr;  // lives as long as the process once made
  std::mutex mu;         // guards registration and the pool's making
};

Registry& registry() {
  // Made on first call, so a registerSchema from any static initialiser finds it ready whatever
  // order the translation units start in.
  static Registry* r = new Registry();  // lives as long as the process
  return *r;
}

[[noreturn]] void broken(std::string_view file, std::string_view what) {
  std::fprintf(stderr, "pb: schema %.*s: %.*s\n", int(file.size()), file.data(), int(what.size()), what.data());
  std::abort();
}

std::string gunzip(std::string_view file, std::span<const uint8_t> in) {
  z_stream z{};
  // 16 + MAX_WBITS tells zlib to expect a gzip wrapper rather than a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) broken(file, "inflateInit2 failed");
  std::string out;
  char chunk[16384];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    // Input that ends before Z_STREAM_END leaves inflate unable to progress, so it reports an
    // error and aborts here instead of looping.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      broken(file, "corrupt compressed descriptor");
    }
    // Only the bytes inflate produced in this round, the chunk less what it left free.
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// Gathers every build error into one text, so the abort message lists them all.
class Collector : public gp::DescriptorPool::ErrorCollector {
 public:
  std::string text;
  void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                const std::string& message) override {
    text += filename + " " + element + ": " + message + "\n";
  }
};

// Adds one file to the pool unless a file of its name is there.
void build(Pool& p, const SchemaFile& f) {
  // FindFileByName also searches the underlay, so a file already in the generated pool is not
  // built twice.
  if (p.pool.FindFileByName(std::string(f.name))) return;
  std::string raw = f.gzipped ? gunzip(f.name, f.descriptor)
                              : std::string(reinterpret_cast<const char*>(f.descriptor.data()), f.descriptor.size());
  gp::FileDescriptorProto proto;
  if (!proto.ParseFromString(raw)) broken(f.name, "descriptor does not parse");
  Collector errors;
  if (!p.pool.BuildFileCollectingErrors(proto, &errors)) broken(f.name, errors.text);
}

// Every caller of the pool passes through here; the first builds all queued files, in their
// registered order, so each file's imports are already present when it is built.
Pool& pool() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (!r.pool) {
    r.pool = new Pool();
    for (const SchemaFile& f : r.files) build(*r.pool, f);
  }
  return *r.pool;
}

const gp::Descriptor* descriptorOf(std::string_view name) {
  return pool().pool.FindMessageTypeByName(std::string(name));
}

}  // namespace

// The MessageType addresses are kept, so the types span must live for the whole process.
void registerSchema(std::span<const SchemaFile> files, std::span<const MessageType> types) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const SchemaFile& f : files) {
    if (r.pool)
      build(*r.pool, f);
    else
      r.files.push_back(f);
  }
  for (const MessageType& t : types) {
    // A name already taken aborts, after this call's files have been queued or built.
    if (!r.byName.emplace(std::string(t.name), &t).second) broken(t.name, "message registered twice");
    r.ordered.push_back(&t);
  }
}

const MessageType* findType(std::string_view name) {
  Registry& r = registry();
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::span<const MessageType* const> registeredTypes() { return registry().ordered; }

const gp::DescriptorPool& descriptorPool() { return pool().pool; }

const gp::Descriptor* findDescriptor(std::string_view name) { return descriptorOf(name); }

std::unique_ptr<gp::Message> newDynamic(std::string_view name) {
  const gp::Descriptor* d = descriptorOf(name);
  if (!d) return nullptr;
  // The factory's prototype is shared and owned by it; New() gives a separate empty message the
  // caller owns.
  const gp::Message* proto = pool().factory.GetPrototype(d);
  return std::unique_ptr<gp::Message>(proto->New());
}

namespace {

// The registry's view of one record: the record on the heap and its type's functions.
class Record final : public Message {
 public:
  // Owns a fresh zero record from ops.create, freed through ops.destroy.
  explicit Record(const RecordOps& ops) : ops_(&ops), r_(ops.create()) {}
  ~Record() override { ops_->destroy(r_); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  std::string_view TypeName() const override { return ops_->name; }
  void Reset() override {
    // The new record is made before the old one is freed, so r_ still points to a live record if
    // creation throws.
    void* fresh = ops_->create();
    ops_->destroy(r_);
    r_ = fresh;
  }
  std::string String() const override { return textOf(*ops_, r_); }
  void ProtoMessage() const override {}
  // The path is the single index, the message's position in its file's schema order.
  DescriptorInfo Descriptor() const override { return {ops_->file, {ops_->index}}; }
  size_t Size() const override { return ops_->size(r_); }
  util::Result<std::string> Marshal() const override { return codec::encode(*ops_, r_); }
  util::Result<size_t> MarshalTo(std::span<uint8_t> buf) const override { return codec::marshalTo(*ops_, r_, buf); }
  util::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const override {
    return codec::marshalToSizedBuffer(*ops_, r_, buf);
  }
  util::Status Unmarshal(std::string_view data) override { return ops_->unmarshal(r_, data); }
  util::Status XXX_Unmarshal(std::string_view data) override { return ops_->unmarshal(r_, data); }
  util::Result<std::string> XXX_Marshal(std::string buf, bool deterministic) const override {
    return codec::xxxMarshal(*ops_, r_, std::move(buf), deterministic);
  }
  size_t XXX_Size() const override { return ops_->size(r_); }
  void XXX_DiscardUnknown() override { ops_->discardUnknown(r_); }
  bool ToDynamic(gp::Message& out) const override { return ops_->toDynamic(r_, out); }
  std::span<const FieldInfo> Fields() const override { return ops_->fields; }
  // Only a Record of the same RecordOps merges; codec::merge encodes before writing, so merging a
  // record into itself works.
  bool MergeFrom(const Message& other) override {
    const Record* o = sameType(other);
    if (!o) return false;
    codec::merge(*ops_, r_, o->r_);
    return true;
  }
  bool Equals(const Message& other) const override {
    const Record* o = sameType(other);
    return o && ops_->equals(r_, o->r_);
  }

 private:
  const Record* sameType(const Message& other) const {
    // The types match only when both wrap the same RecordOps constant (pointer identity); a
    // Message that is not a Record never matches.
    auto* o = dynamic_cast<const Record*>(&other);
    return o && o->ops_ == ops_ ? o : nullptr;
  }

  const RecordOps* ops_;
  void* r_;
};

}  // namespace

std::unique_ptr<Message> newRecord(const RecordOps& ops) { return std::make_unique<Record>(ops); }

namespace {

// The length of the field that starts raw[p..], key included, or 0 when it does not fit.
size_t fieldLength(std::string_view raw, size_t p) {
  // skipD reads exactly one field, a whole group included; for fixed-width wire types it can
  // report a length past the input, which the bound check turns into 0.
  auto len = skipD(raw.substr(p));
  if (!len || *len <= 0 || static_cast<uint64_t>(*len) > raw.size() - p) return 0;
  return static_cast<size_t>(*len);
}

}  // namespace

// Each whole field is parsed on its own, so one that libprotobuf refuses does not stop the fields
// after it.
bool putUnknown(std::string_view raw, gp::UnknownFieldSet& set) {
  bool exact = true;
  for (size_t p = 0; p < raw.size();) {
    const size_t len = fieldLength(raw, p);
    if (len == 0) return false;  // not whole fields: nothing more to add
    std::string_view field = raw.substr(p, len);
    p += len;
    gp::UnknownFieldSet one;
    if (one.ParseFromArray(field.data(), static_cast<int>(field.size()))) {
      set.MergeFrom(one);
      continue;
    }
    // Only a refused group gets the rebuild below; any other refused field is dropped, leaving the
    // result false.
    exact = false;
    // A group closed by another number's end-group key: its fields run from after the
    // opening key up to the end-group key that closes it at depth 0.
    const auto* d = reinterpret_cast<const uint8_t*>(field.data());
    size_t q = 0;
    uint64_t key;
    // The first key must open a group (wire type 3); anything else is skipped.
    if (wire::readVarint(d, field.size(), q, key) != wire::Code::ok || (key & 7) != 3) continue;
    const uint64_t number = key >> 3;
    if (number == 0 || number > 536870911) continue;  // not a field number libprotobuf knows
    const size_t begin = q;
    size_t end = begin;
    // Inner fields are taken whole, so nested groups are stepped over; the first end-group key at
    // this depth, whatever its number, ends the walk, as does a malformed byte.
    for (;;) {
      size_t k = end;
      uint64_t inner;
      if (wire::readVarint(d, field.size(), k, inner) != wire::Code::ok) break;
      if ((inner & 7) == 4) break;
      const size_t n = fieldLength(field, end);
      if (n == 0) break;
      end += n;
    }
    // The recursion fills the group added under the opening number; its result is not needed,
    // since exact is already false.
    putUnknown(field.substr(begin, end - begin), *set.AddGroup(static_cast<int>(number)));
  }
  return exact;
}

// The descriptor and reflection are looked up once and reused for every field written.
DynamicFields::DynamicFields(gp::Message& out) : out_(out), desc_(out.GetDescriptor()), refl_(out.GetReflection()) {}

const gp::FieldDescriptor* DynamicFields::field(int number) const { return desc_->FindFieldByNumber(number); }

void DynamicFields::int64(int number, int64_t v) {
  // A zero is left unset, matching an encoding that omits it.
  if (v != 0) refl_->SetInt64(&out_, field(number), v);
}

void DynamicFields::string(int number, const std::string& v) {
  if (!v.empty()) refl_->SetString(&out_, field(number), v);
}

void DynamicFields::int64s(int number, const std::vector<int64_t>& v) {
  if (v.empty()) return;
  const gp::FieldDescriptor* f = field(number);
  // The field is looked up once for the whole list.
  for (int64_t e : v) refl_->AddInt64(&out_, f, e);
}

void DynamicFields::strings(int number, const std::vector<std::string>& v) {
  if (v.empty()) return;
  const gp::FieldDescriptor* f = field(number);
  for (const std::string& e : v) refl_->AddString(&out_, f, e);
}

// MutableMessage makes the field present even if nothing is then written into it.
gp::Message& DynamicFields::message(int number) { return *refl_->MutableMessage(&out_, field(number)); }

gp::Message& DynamicFields::addMessage(int number) { return *refl_->AddMessage(&out_, field(number)); }

bool DynamicFields::unknown(std::string_view raw) {
  // No unrecognised bytes: true, and the unknown field set is not touched.
  return raw.empty() || putUnknown(raw, *refl_->MutableUnknownFields(&out_));
}

namespace {

// The compact form of libprotobuf's text printer, with the fields in declaration order (the
// printer itself goes by field number) and the unrecognised fields last.
void printCompact(const gp::TextFormat::Printer& printer, const gp::Message& m, std::string& out) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  // Separators go only between items, so the text has no leading space.
  auto space = [&] {
    if (!out.empty()) out += ' ';
  };
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    // A singular field counts once when HasField reports it set, otherwise not at all.
    const int count = f->is_repeated() ? r->FieldSize(m, f) : (r->HasField(m, f) ? 1 : 0);
    for (int k = 0; k < count; ++k) {
      space();
      out += f->name();
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
        const gp::Message& sub = f->is_repeated() ? r->GetRepeatedMessage(m, f, k) : r->GetMessage(m, f);
        std::string inner;
        printCompact(printer, sub, inner);
        // A nested message with nothing to print still shows as "name { }".
        out += inner.empty() ? " { }" : " { " + inner + " }";
      } else {
        std::string value;
        // The printer takes -1 as the index of a singular field.
        printer.PrintFieldValueToString(m, f, f->is_repeated() ? k : -1, &value);
        out += ": " + value;
      }
    }
  }
  std::string unknown;
  printer.PrintUnknownFieldsToString(r->GetUnknownFields(m), &unknown);
  while (!unknown.empty() && unknown.back() == ' ') unknown.pop_back();
  if (!unknown.empty()) {
    space();
    out += unknown;
  }
}

}  // namespace

// An unknown type gives an empty string; the inexact flag from toDynamic is ignored, since a
// rebuilt group still prints.
std::string textOf(const RecordOps& ops, const void* r) {
  auto m = newDynamic(ops.name);
  if (!m) return {};
  ops.toDynamic(r, *m);
  gp::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printCompact(printer, *m, out);
  return out;
}

util::Result<std::string> deterministicMarshal(std::string buf, const RecordOps& ops, const void* r) {
  auto m = newDynamic(ops.name);
  if (!m) return util::fail(util::newError(util::sprintf("proto: message %s is not registered", ops.name)));
  // The fallback keeps buf's existing bytes in front of the record's own encoding.
  if (!ops.toDynamic(r, *m)) return buf + codec::encode(ops, r);
  {
    // The streams live only in this block, so the coded stream is destroyed and gives back the
    // room it took from buf, appending after buf's bytes, before buf is returned.
    gp::io::StringOutputStream stream(&buf);
    gp::io::CodedOutputStream out(&stream);
    out.SetSerializationDeterministic(true);
    // SerializePartial skips the check for required fields being set.
    if (!m->SerializePartialToCodedStream(&out))
      return util::fail(util::newError(util::sprintf("proto: failed to marshal %s", ops.name)));
  }
  return buf;
}

}  // namespace pb::runtime
