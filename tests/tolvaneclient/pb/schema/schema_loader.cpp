/*
 * Reads the descriptor set file named by SCHEMA_DESCRIPTOR_SET, parses it, and builds every file
 * it lists into the Schema's own pool in the order the set gives. It keeps both the raw proto of
 * d.proto and its built descriptor. schema() does the load once per process and reports a failed
 * load into each calling test. stringOption and varintOption read option values that arrive as
 * unknown fields of an options message, looked up by field number.
 */
#include "tests/tolvaneclient/pb/schema/schema_loader.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace schematest {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// Adds each error the pool reports as one line, so a failed build shows all of them, not only the
// first.
class Collector : public google::protobuf::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& file, const std::string& element, const google::protobuf::Message*, ErrorLocation,
                const std::string& message) override {
    text += file + ": " + element + ": " + message + "\n";
  }
  std::string text;
};

std::unique_ptr<Schema> load(std::string& error) {
  std::ifstream in(SCHEMA_DESCRIPTOR_SET, std::ios::binary);
  if (!in) {
    error = "cannot open " SCHEMA_DESCRIPTOR_SET;
    return nullptr;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto s = std::make_unique<Schema>();
  if (!s->set.ParseFromString(bytes)) {
    error = "descriptor set does not parse";
    return nullptr;
  }
  Collector errors;
  // A file whose imports are not yet in the pool does not build, so this relies on the set listing
  // imports before the files that import them.
  for (const auto& f : s->set.file()) {
    const auto* built = s->pool.BuildFileCollectingErrors(f, &errors);
    if (built == nullptr) {
      error = "cannot build " + f.name() + ":\n" + errors.text;
      return nullptr;
    }
    if (f.name() == "d.proto") {
      // Points into s->set inside the same heap-held Schema, so it stays valid for as long as the
      // Schema does.
      s->proto = &f;
      s->file = built;
    }
  }
  if (s->file == nullptr) {
    error = "the set holds no d.proto";
    return nullptr;
  }
  // Left nullptr unless d.proto has exactly one import.
  if (s->file->dependency_count() == 1) s->options = s->file->dependency(0);
  return s;
}

const UnknownField* findOption(const google::protobuf::Message& options, int number) {
  const UnknownFieldSet& unknown = options.GetReflection()->GetUnknownFields(options);
  // Stays nullptr when no unknown field has the number.
  const UnknownField* found = nullptr;
  for (int i = 0; i < unknown.field_count(); ++i)
    if (unknown.field(i).number() == number) found = &unknown.field(i);  // last one wins
  return found;
}

}  // namespace

const Schema* schema() {
  static std::string error;
  // Built once on the first call; error is static too, so every later call while the load has
  // failed adds the same message to its own test.
  static const std::unique_ptr<Schema> loaded = load(error);
  if (!loaded) ADD_FAILURE() << error;
  return loaded.get();
}

std::optional<std::string> stringOption(const google::protobuf::Message& options, int number) {
  const UnknownField* f = findOption(options, number);
  // A field that is present but has another wire type gives nullopt, not a converted value.
  if (f == nullptr || f->type() != UnknownField::TYPE_LENGTH_DELIMITED) return std::nullopt;
  return f->length_delimited();
}

std::optional<uint64_t> varintOption(const google::protobuf::Message& options, int number) {
  const UnknownField* f = findOption(options, number);
  if (f == nullptr || f->type() != UnknownField::TYPE_VARINT) return std::nullopt;
  return f->varint();
}

}  // namespace schematest
