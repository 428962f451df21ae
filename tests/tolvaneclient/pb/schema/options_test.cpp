// The extension options of d.proto: the options schema it imports, the file options,
// and the JSON-key and column options (jsontag 65005, moretags 65006) on every field.
#include "tests/tolvaneclient/pb/schema/schema_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace schematest {
namespace {

constexpr int kJsonTag = 65005;
constexpr int kMoreTags = 65006;

TEST(SchemaOptions, OptionsSchemaDeclaresTheExtensions) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->options, nullptr);
  EXPECT_EQ(s->options->name(), "options.proto");
  struct Ext {
    const char* name;
    int number;
    google::protobuf::FieldDescriptor::Type type;
    const char* extendee;
  };
  const Ext exts[] = {
      {"wendlecroft.jsontag", kJsonTag, google::protobuf::FieldDescriptor::TYPE_STRING, "google.protobuf.FieldOptions"},
      {"wendlecroft.moretags", kMoreTags, google::protobuf::FieldDescriptor::TYPE_STRING,
       "google.protobuf.FieldOptions"},
      {"wendlecroft.encoders", 65101, google::protobuf::FieldDescriptor::TYPE_BOOL, "google.protobuf.FileOptions"},
      {"wendlecroft.decoders", 65102, google::protobuf::FieldDescriptor::TYPE_BOOL, "google.protobuf.FileOptions"},
      {"wendlecroft.sizers", 65103, google::protobuf::FieldDescriptor::TYPE_BOOL, "google.protobuf.FileOptions"},
  };
  EXPECT_EQ(s->options->extension_count(), static_cast<int>(std::size(exts)));
  for (const auto& want : exts) {
    const auto* e = s->pool.FindExtensionByName(want.name);
    ASSERT_NE(e, nullptr) << want.name;
    EXPECT_EQ(e->file(), s->options) << want.name;
    EXPECT_EQ(e->number(), want.number) << want.name;
    EXPECT_EQ(e->type(), want.type) << want.name;
    EXPECT_EQ(e->containing_type()->full_name(), want.extendee) << want.name;
  }
}

// Every message gets its own encoder, decoder and size code.
TEST(SchemaOptions, FileOptionsAskForGeneratedCode) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  const auto& options = s->file->options();
  for (int number : {65101, 65102, 65103}) EXPECT_EQ(varintOption(options, number), 1u) << number;
  // and no other file option (no language settings of any kind)
  std::vector<const google::protobuf::FieldDescriptor*> known;
  options.GetReflection()->ListFields(options, &known);
  EXPECT_TRUE(known.empty());
  EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).field_count(), 3);
}

struct FieldOptions {
  const char* message;
  const char* field;
  std::optional<std::string> jsontag;
  std::optional<std::string> moretags;
};

// A few fields with their option values spelt out.
TEST(SchemaOptions, ValuesOnSampleFields) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  const FieldOptions samples[] = {
      {"KespUser", "ID", "ID", R"(db:"ID")"},
      {"KespUser", "TokenList", "TokenList", R"(db:"-")"},
      {"KespUser", "TokenListString", "TokenListString", R"(db:"TokenList")"},
      {"User", "TokenList", "TokenList", R"(db:"-")"},
      {"User", "Source", "Source", R"(db:"Source")"},
      {"Message", "Title", std::nullopt, R"(db:"Title")"},
      {"Server1", "V4V6", std::nullopt, R"(db:"V4V6")"},
      {"Server3", "City", "City", R"(db:"City")"},
      {"SarnicUser", "TokenListString", "TokenListString", R"(db:"TokenList")"},
      {"Event", "Which", "Which", R"(db:"Which")"},
      {"AGetServerList3Out", "ServerList", "ServerList", std::nullopt},
      {"AGetServer3Out", "CipherPassword", "CipherPassword", std::nullopt},
      {"PaskGetBotO", "Token", std::nullopt, std::nullopt},
      {"PaskGetBotO", "PaskChatUserList", "PaskChatUserList", std::nullopt},
      {"Token", "Token", std::nullopt, std::nullopt},
      {"TGLink", "URL", std::nullopt, std::nullopt},
      {"KespSigninI", "CodeToken", std::nullopt, std::nullopt},
  };
  for (const auto& want : samples) {
    const auto* m = s->pool.FindMessageTypeByName(want.message);
    ASSERT_NE(m, nullptr) << want.message;
    const auto* f = m->FindFieldByName(want.field);
    ASSERT_NE(f, nullptr) << want.message << "." << want.field;
    EXPECT_EQ(stringOption(f->options(), kJsonTag), want.jsontag) << want.message << "." << want.field;
    EXPECT_EQ(stringOption(f->options(), kMoreTags), want.moretags) << want.message << "." << want.field;
  }
}

// Which messages carry which options. A jsontag, where present, is the field's own
// name; a moretags is db:"<column>", the column being the field's name unless listed.
struct Rule {
  bool jsontag;
  bool moretags;
  std::map<std::string, std::string> columns = {};  // field -> column other than its name
  std::set<std::string> only = {};                  // when set, the fields the rule covers
};

const std::map<std::string, Rule>& rules() {
  static const std::map<std::string, std::string> tokenColumns = {{"TokenList", "-"}, {"TokenListString", "TokenList"}};
  static const std::map<std::string, Rule> r = {
      // Records with a JSON key that is always written and a column.
      {"Server3", {true, true}},
      {"User", {true, true, tokenColumns}},
      {"EnterpriseSignin", {true, true}},
      {"Setting", {true, true}},
      {"UserA", {true, true}},
      {"DisposableEmail", {true, true}},
      {"Event", {true, true}},
      {"SarnicUser", {true, true, tokenColumns}},
      {"FerrowUser", {true, true}},
      {"HulmUser", {true, true}},
      {"HulmUsage", {true, true}},
      {"HulmSession", {true, true}},
      {"PaskUser", {true, true}},
      {"PaskChatUser", {true, true}},
      {"LurretUser", {true, true}},
      {"LurretTask", {true, true}},
      {"CabrelUser", {true, true}},
      {"KespUser", {true, true, tokenColumns}},
      // Records with a column and an omit-when-empty JSON key.
      {"Server1", {false, true}},
      {"Server2", {false, true}},
      {"White", {false, true}},
      {"Message", {false, true}},
      // JSON key always written, no column.
      {"UserList", {true, false}},
      {"SettingList", {true, false}},
      {"AGetEnterpriseSigninListOut", {true, false}},
      {"AGetServerList3Out", {true, false}},
      {"AGetServer3Out", {true, false}},
      {"AGetIapServer3Out", {true, false}},
      {"HulmGetUsageListO", {true, false}},
      {"HulmGetSessionListO", {true, false}},
      {"HulmGetPreviewSessionListO", {true, false}},
      {"HulmResponseOut", {true, false}},
      {"LurretGetTaskListO", {true, false}},
      {"PaskGetBotO", {true, false, {}, {"PaskChatUserList"}}},
  };
  return r;
}

// Every field of every message: exactly the options its rule gives, and nothing else
// in its options (every other message carries no field options at all).
TEST(SchemaOptions, EveryFieldCarriesExactlyItsOptions) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  std::set<std::string> unused;
  for (const auto& [name, rule] : rules()) unused.insert(name);
  for (int i = 0; i < s->file->message_type_count(); ++i) {
    const auto* m = s->file->message_type(i);
    const auto it = rules().find(m->name());
    unused.erase(m->name());
    for (int j = 0; j < m->field_count(); ++j) {
      const auto* f = m->field(j);
      SCOPED_TRACE(m->name() + "." + f->name());
      bool json = false, db = false;
      std::string column = f->name();
      if (it != rules().end() && (it->second.only.empty() || it->second.only.count(f->name()))) {
        json = it->second.jsontag;
        db = it->second.moretags;
        if (auto c = it->second.columns.find(f->name()); c != it->second.columns.end()) column = c->second;
      }
      const auto& options = f->options();
      EXPECT_EQ(stringOption(options, kJsonTag), json ? std::optional<std::string>(f->name()) : std::nullopt);
      EXPECT_EQ(stringOption(options, kMoreTags),
                db ? std::optional<std::string>("db:\"" + column + "\"") : std::nullopt);
      // Nothing but these options: no packed, deprecated or other settings.
      std::vector<const google::protobuf::FieldDescriptor*> known;
      options.GetReflection()->ListFields(options, &known);
      EXPECT_TRUE(known.empty());
      EXPECT_EQ(options.GetReflection()->GetUnknownFields(options).field_count(), int(json) + int(db));
    }
  }
  EXPECT_TRUE(unused.empty()) << "rule for a message d.proto lacks: " << *unused.begin();
}

}  // namespace
}  // namespace schematest
