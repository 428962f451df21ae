// Field tables of d.proto: for a sample of messages of every part of the backend
// contract, every field's name, number, type and label in declaration order; and
// the rules that hold for every field of the schema.
#include "tests/tolvaneclient/pb/schema/schema_loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace schematest {
namespace {

using google::protobuf::FieldDescriptor;

// Six shapes a field can take. The List kinds stand for repeated fields, and expectField maps each
// pair (Int64/Int64List, String/StringList, Message/MessageList) onto one descriptor type, so a
// kind fixes both type and label at once.
enum class Kind { Int64, String, Int64List, StringList, Message, MessageList };

// One expected field row. Its name, number and kind are checked against the descriptor field at
// the same index in the message.
struct Field {
  const char* name;
  int number;
  Kind kind;
  // Only read for Message and MessageList rows, where it must equal the nested message's full
  // name. A bare name like "User" can match only if d.proto declares no package, which the lookups
  // by bare name elsewhere in these tests also require.
  const char* type = "";  // element or nested message type
};

// Expected layout of one message, found in the pool by the bare name in message.
struct Table {
  const char* message;
  // Numbers need not rise with position: KespUser lists TokenListString 9 before CreatedAt 8, so
  // its fourth row is compared with field(3), the field numbered 9.
  std::vector<Field> fields;  // declaration order
};

// Short aliases so each table row fits on one line; IL, SL and ML are the repeated kinds.
constexpr Kind I = Kind::Int64, S = Kind::String, IL = Kind::Int64List, SL = Kind::StringList, M = Kind::Message,
               ML = Kind::MessageList;

// Built once on first call as a function-local static and returned by reference, so the test loop
// reads the same vector each time without copying it.
const std::vector<Table>& tables() {
  static const std::vector<Table> t = {
      // Shared messages and the product account service.
      {"Token", {{"Token", 1, S}}},
      {"Empty", {}},
      {"TimeO", {{"Time", 1, I}}},
      {"KespUser",
       {{"ID", 1, I}, {"Email", 2, S}, {"TokenList", 4, SL}, {"TokenListString", 9, S}, {"CreatedAt", 8, I}}},
      {"KespSigninSendCodeI", {{"Email", 1, S}, {"Device", 2, S}}},
      {"KespSigninI", {{"CodeToken", 1, S}, {"Email", 2, S}, {"Code", 3, S}, {"OS", 4, S}}},
      {"KespDeleteSendCodeI", {{"Email", 1, S}}},
      {"KespDeleteAccountI", {{"CodeToken", 1, S}, {"Email", 2, S}, {"Code", 3, S}}},
      // Shared account service records, lists and requests.
      {"User",
       {{"ID", 1, I},
        {"Mobile", 2, S},
        {"TokenList", 4, SL},
        {"PushID", 5, S},
        {"InviterID", 6, I},
        {"UpdatedAt", 7, I},
        {"CreatedAt", 8, I},
        {"TokenListString", 9, S},
        {"TelegramUserID", 10, S},
        {"Source", 12, S}}},
      {"EnterpriseSignin",
       {{"ID", 1, I}, {"UserID", 2, I}, {"OS", 3, S}, {"IP", 4, S}, {"UpdatedAt", 5, I}, {"CreatedAt", 6, I}}},
      {"Message", {{"ID", 1, I}, {"Title", 2, S}, {"Body", 3, S}, {"UpdatedAt", 4, I}, {"CreatedAt", 5, I}}},
      {"DisposableEmail", {{"ID", 1, I}, {"Domain", 2, S}, {"UpdatedAt", 3, I}, {"CreatedAt", 4, I}}},
      {"GetSettingList1In", {{"Token", 1, S}, {"BuiltAt", 2, S}}},
      {"UserListQuery",
       {{"Token", 1, S},
        {"ID", 2, I},
        {"IDList", 3, IL},
        {"IDGreaterThan", 4, I},
        {"IDLessThan", 5, I},
        {"OrderBy", 6, I},
        {"Order", 7, I},
        {"Count", 8, I},
        {"Mobile", 9, S}}},
      {"MessageListQuery",
       {{"Token", 1, S},
        {"ID", 2, I},
        {"IDList", 3, IL},
        {"IDGreaterThan", 4, I},
        {"IDLessThan", 5, I},
        {"OrderBy", 6, I},
        {"Order", 7, I},
        {"Count", 8, I}}},
      {"UserList", {{"UserList", 1, ML, "User"}}},
      {"MessageList", {{"MessageList", 1, ML, "Message"}}},
      {"AGetEnterpriseSigninListOut", {{"EnterpriseSigninList", 1, ML, "EnterpriseSignin"}}},
      {"AuthRequest",
       {{"CodeToken", 1, S}, {"Mobile", 2, S}, {"Code", 3, S}, {"Source", 4, S}, {"IP", 5, S}, {"OS", 6, S}}},
      {"AuthEnterpriseRequest", {{"Mobile", 1, S}, {"OS", 2, S}, {"IP", 3, S}}},
      {"AppUpdateUserInviterIDRequest", {{"Token", 1, S}, {"InviterID", 2, I}}},
      // Server infrastructure.
      {"Server3",
       {{"ID", 1, I},
        {"Server", 2, S},
        {"Password", 3, S},
        {"Country", 4, S},
        {"ForCountry", 5, S},
        {"ConnectionNumber", 6, I},
        {"ReportedAt", 7, I},
        {"UpdatedAt", 8, I},
        {"CreatedAt", 9, I},
        {"V4V6", 10, I},
        {"City", 11, S}}},
      {"White",
       {{"ID", 1, I}, {"Country", 2, S}, {"Kind", 3, I}, {"Value", 4, S}, {"UpdatedAt", 5, I}, {"CreatedAt", 6, I}}},
      {"AGetServerList3In",
       {{"Count", 1, I},
        {"V4V6List", 2, IL},
        {"Token", 3, S},
        {"Version", 4, I},
        {"OS", 5, S},
        {"IsZivEziza", 6, I},
        {"IP", 7, S}}},
      {"AGetServerList2Out", {{"ServerList", 1, ML, "Server2"}}},
      {"AGetWhiteListOut", {{"WhiteList", 1, ML, "White"}}},
      {"AGetServer3In", {{"Token", 1, S}, {"ID", 2, I}, {"BuiltAt", 3, S}, {"ActualToken", 4, S}, {"Version", 5, S}}},
      {"AGetIapServer3In", {{"Token", 1, S}, {"ID", 2, I}}},
      {"AGetIapServerOut", {{"CipherServer", 1, S}, {"CipherPassword", 2, S}}},
      {"UserA",
       {{"ID", 1, I},
        {"UserID", 2, I},
        {"K", 3, I},
        {"S", 4, S},
        {"E", 5, I},
        {"UpdatedAt", 6, I},
        {"CreatedAt", 7, I}}},
      {"ReportUserTrafficListI", {{"Key", 1, S}, {"UserTrafficList", 2, ML, "UserTraffic"}}},
      {"GetBanedUserIDListO", {{"UserIDList", 1, IL}}},
      {"ReportBanUserIDListI", {{"Key", 1, S}, {"UserIDList", 2, IL}}},
      {"BReportServerIn", {{"Key", 1, S}, {"Server1", 2, M, "Server1"}}},
      {"BReportServer2In", {{"Key", 1, S}, {"Server", 2, M, "Server2"}}},
      {"BReportUserAIn", {{"Key", 1, S}, {"UserA", 2, M, "UserA"}}},
      // Sibling services.
      {"SarnicUser",
       {{"ID", 1, I},
        {"Mobile", 2, S},
        {"TokenList", 4, SL},
        {"TokenListString", 9, S},
        {"UpdatedAt", 7, I},
        {"CreatedAt", 8, I},
        {"OS", 17, S},
        {"Source", 18, S}}},
      {"SarnicAuthRequest", {{"CodeToken", 1, S}, {"Mobile", 2, S}, {"Code", 3, S}, {"OS", 4, S}, {"Source", 5, S}}},
      {"FerrowUser",
       {{"ID", 1, I}, {"Mobile", 2, S}, {"UpdatedAt", 7, I}, {"CreatedAt", 8, I}, {"OS", 17, S}, {"Source", 18, S}}},
      {"FerrowSigninSendCodeRequest", {{"Mobile", 1, S}, {"Device", 2, S}}},
      {"HulmUser",
       {{"ID", 1, I}, {"Mobile", 2, S}, {"UpdatedAt", 7, I}, {"CreatedAt", 8, I}, {"OS", 17, S}, {"Source", 18, S}}},
      {"HulmDeleteAccountI", {{"CodeToken", 1, S}, {"Mobile", 2, S}, {"Code", 3, S}}},
      {"HulmUsage",
       {{"ID", 1, I},
        {"UserID", 2, I},
        {"Model", 4, S},
        {"Input", 5, I},
        {"Output", 6, I},
        {"UpdatedAt", 7, I},
        {"CreatedAt", 8, I}}},
      {"HulmSession",
       {{"ID", 1, I},
        {"UserID", 6, I},
        {"Session", 2, S},
        {"Model", 5, S},
        {"Role", 3, S},
        {"Content", 4, S},
        {"UpdatedAt", 7, I},
        {"CreatedAt", 8, I}}},
      {"HulmGetPreviewSessionListO", {{"HulmSessionList", 1, ML, "HulmSession"}}},
      {"HulmResponseOut", {{"StreamID", 6, S}, {"Session", 2, S}, {"Content", 3, S}, {"Error", 4, S}}},
      {"HulmRequestI",
       {{"Token", 1, S},
        {"StreamID", 2, S},
        {"Session", 3, S},
        {"Model", 6, S},
        {"Role", 4, S},
        {"Content", 5, S},
        {"AudioFile", 7, S},
        {"AudioLanguage", 8, S},
        {"AudioPrompt", 9, S},
        {"AudioResponseFormat", 10, S},
        {"ClientLanguage", 11, S}}},
      {"PaskChatUser",
       {{"ID", 1, I},
        {"ChatUUID", 2, S},
        {"UserID", 3, I},
        {"UserUUID", 4, S},
        {"CreatedAt", 5, I},
        {"IsBot", 6, I},
        {"BotURL", 7, S}}},
      {"PaskGetBotO", {{"Token", 1, S}, {"PaskChatUserList", 2, ML, "PaskChatUser"}}},
      {"PaskDeleteAccountI", {{"CodeToken", 1, S}, {"Email", 2, S}, {"Code", 3, S}}},
      {"LurretTask",
       {{"ID", 1, I},
        {"UserID", 9, I},
        {"VoiceFile", 2, S},
        {"Language", 3, S},
        {"Prompt", 4, S},
        {"Format", 5, S},
        {"LurretFile", 6, S},
        {"CreatedAt", 7, I},
        {"Error", 8, S}}},
      {"LurretCreateTaskI", {{"Token", 1, S}, {"Task", 2, M, "LurretTask"}}},
      {"LurretRetryTaskI", {{"Token", 1, S}, {"ID", 2, I}}},
      {"LurretGetTaskListO", {{"LurretTaskList", 2, ML, "LurretTask"}}},
      {"LurretSigninI", {{"CodeToken", 1, S}, {"Email", 2, S}, {"Code", 3, S}}},
      {"CabrelUser",
       {{"ID", 1, I},
        {"Email", 2, S},
        {"Name", 3, S},
        {"CreatedAt", 5, I},
        {"UUID", 11, S},
        {"SFU", 8, S},
        {"TURN", 9, S},
        {"SFUTURNUsedAt", 10, I}}},
      {"CabrelDeleteAccountI", {{"CodeToken", 1, S}, {"Email", 2, S}, {"Code", 3, S}}},
  };
  return t;
}

// Checks one descriptor field against a row. EXPECT is used throughout so that every mismatch on a
// field is reported, not only the first.
void expectField(const FieldDescriptor* f, const Field& want) {
  EXPECT_EQ(f->name(), want.name);
  EXPECT_EQ(f->number(), want.number);
  // Repeatedness comes from the kind alone: for IL, SL and ML rows the field must be repeated,
  // otherwise singular.
  const bool repeated = want.kind == IL || want.kind == SL || want.kind == ML;
  EXPECT_EQ(f->is_repeated(), repeated);
  switch (want.kind) {
    case Kind::Int64:
    case Kind::Int64List:
      EXPECT_EQ(f->type(), FieldDescriptor::TYPE_INT64);
      break;
    case Kind::String:
    case Kind::StringList:
      EXPECT_EQ(f->type(), FieldDescriptor::TYPE_STRING);
      break;
    case Kind::Message:
    case Kind::MessageList:
      // ASSERT here returns from expectField when the field is not a message, because
      // message_type() is null for non-message fields and the next line would dereference it. The
      // calling test keeps running, with the failure recorded.
      ASSERT_EQ(f->type(), FieldDescriptor::TYPE_MESSAGE);
      EXPECT_EQ(f->message_type()->full_name(), want.type);
      break;
  }
  // A repeated int64 travels as one packed run.
  EXPECT_EQ(f->is_packed(), want.kind == IL);
}

// Walks every table in order. For each message the field count must match exactly, so an extra or
// missing field fails even when all listed rows agree.
TEST(SchemaFields, SampleTablesInDeclarationOrder) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  for (const auto& table : tables()) {
    const auto* m = s->pool.FindMessageTypeByName(table.message);
    ASSERT_NE(m, nullptr) << table.message;
    // ASSERT stops the test before the loop, since indexing field(i) past field_count() would go
    // out of range.
    ASSERT_EQ(m->field_count(), static_cast<int>(table.fields.size())) << table.message;
    for (size_t i = 0; i < table.fields.size(); ++i) {
      // Tags each failure with Message.Field, e.g. "HulmSession.UserID", because expectField's own
      // checks carry no context.
      SCOPED_TRACE(std::string(table.message) + "." + table.fields[i].name);
      expectField(m->field(static_cast<int>(i)), table.fields[i]);
    }
  }
}

// The usage event: 59 fields numbered 1 to 59 in declaration order, seven of them int64.
TEST(SchemaFields, EventHasFiftyNineFieldsInNumberOrder) {
  // A null schema means it could not be loaded; each test stops here rather than dereference it.
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  const auto* m = s->pool.FindMessageTypeByName("Event");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->field_count(), 59);
  std::set<std::string> ints;
  // Numbers must equal position plus one, so declaration order equals number order with no gaps:
  // field(0) is number 1 and field(58) is number 59.
  for (int i = 0; i < 59; ++i) {
    const auto* f = m->field(i);
    EXPECT_EQ(f->number(), i + 1) << f->name();
    EXPECT_FALSE(f->is_repeated()) << f->name();
    // Every field is singular. Int64 names are collected and any other field must be a string, so
    // an unexpected type fails here, and an int64 in the wrong place fails the set comparison
    // below.
    if (f->type() == FieldDescriptor::TYPE_INT64)
      ints.insert(f->name());
    else
      EXPECT_EQ(f->type(), FieldDescriptor::TYPE_STRING) << f->name();
  }
  // The collected set must match exactly, so both a missing and an extra int64 field fail.
  EXPECT_EQ(ints, (std::set<std::string>{"UserID", "AndroidIsPhysicalDevice", "IOSIsPhysicalDevice", "WebDeviceMemory",
                                         "WebHardwareConcurrency", "WebMaxTouchPoints", "CreatedAt"}));
  // Spot checks by name. Since numbers equal position plus one, CreatedAt at 58 is also field(57),
  // and it is one of the seven int64 fields.
  const std::pair<const char*, int> named[] = {
      {"UUID", 2},
      {"WifiBSSID", 10},
      {"WifiGateway", 15},
      {"AndroidAndroidId", 16},
      {"AndroidId", 25},
      {"AndroidBaseOS", 30},
      {"AndroidSecurityPatch", 34},
      {"IOSIdentifierForVendor", 35},
      {"IOSNodename", 43},
      {"IOSVersion", 46},
      {"WebBrowserName", 47},
      {"WebUserAgent", 55},
      {"WebVendorSub", 57},
      {"CreatedAt", 58},
      {"Which", 59},
  };
  for (const auto& [name, number] : named) {
    // FindFieldByName goes by the declared name; the ASSERT below stops before number() would be
    // called on a null result.
    const auto* f = m->FindFieldByName(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->number(), number) << name;
  }
}

// Messages that carry the same fields under their own names.
TEST(SchemaFields, TwinMessagesHaveEqualFields) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  // The first message of each group is the reference, and every later one must match it field by
  // field. AGetIapServer3In, also in the sample tables as Token 1 and ID 2, thus fixes the layout
  // of the other four messages in its group.
  const std::vector<std::vector<const char*>> twins = {
      {"Server1", "Server2"},
      {"AGetServerListIn", "AGetCNServerListIn"},
      {"AGetServerListOut", "AGetCNServerListOut"},
      {"AGetServerIn", "AGetServer2In", "AGetIapServerIn", "AGetIapServer2In", "AGetIapServer3In"},
      {"AGetServerOut", "AGetServer2Out", "AGetServer3Out", "AGetIapServerOut", "AGetIapServer2Out",
       "AGetIapServer3Out"},
      {"GetUnbanUserIDListI", "GetBanedUserIDListI"},
      {"GetUnbanUserIDListO", "GetBanedUserIDListO"},
      {"HulmDeleteSessionI", "HulmGetSessionListI"},
      {"HulmGetSessionListO", "HulmGetPreviewSessionListO"},
      {"SarnicSigninSendCodeRequest", "FerrowSigninSendCodeRequest", "HulmSigninSendCodeRequest",
       "SigninSendCodeRequest"},
      {"SarnicDeleteAccountI", "FerrowDeleteAccountI", "HulmDeleteAccountI", "DeleteAccountI"},
      {"SarnicDeleteSendCodeI", "FerrowDeleteSendCodeI", "HulmDeleteSendCodeI", "DeleteSendCodeI"},
      {"SarnicAuthRequest", "FerrowAuthRequest", "HulmAuthRequest"},
      {"FerrowUser", "HulmUser"},
      {"PaskUser", "LurretUser"},
      {"PaskDeleteAccountI", "LurretDeleteAccountI", "CabrelDeleteAccountI", "KespDeleteAccountI"},
      {"PaskDeleteSendCodeI", "LurretDeleteSendCodeI", "CabrelDeleteSendCodeI", "KespDeleteSendCodeI"},
      {"LurretSigninSendCodeI", "KespSigninSendCodeI"},
  };
  for (const auto& group : twins) {
    const auto* first = s->pool.FindMessageTypeByName(group[0]);
    ASSERT_NE(first, nullptr) << group[0];
    for (size_t g = 1; g < group.size(); ++g) {
      const auto* other = s->pool.FindMessageTypeByName(group[g]);
      ASSERT_NE(other, nullptr) << group[g];
      // Equal counts are asserted first so the index loop below stays within both messages.
      ASSERT_EQ(other->field_count(), first->field_count()) << group[g];
      // Field i of one message is compared with field i of the other, so the same fields in a
      // different declaration order count as a mismatch.
      for (int i = 0; i < first->field_count(); ++i) {
        SCOPED_TRACE(std::string(group[g]) + " field " + std::to_string(i));
        EXPECT_EQ(other->field(i)->name(), first->field(i)->name());
        EXPECT_EQ(other->field(i)->number(), first->field(i)->number());
        EXPECT_EQ(other->field(i)->type(), first->field(i)->type());
        EXPECT_EQ(other->field(i)->label(), first->field(i)->label());
        // Compares descriptor pointers, which works because all messages come from one pool. For
        // scalar fields both sides are null and so compare equal.
        EXPECT_EQ(other->field(i)->message_type(), first->field(i)->message_type());
      }
    }
  }
}

// Only the field kinds the message code supports occur anywhere in the schema, and
// every field's JSON name in the descriptor is its own name.
TEST(SchemaFields, EveryFieldIsOfASupportedKind) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  // Only messages declared directly in d.proto are walked; types in the imported options file are
  // not.
  for (int i = 0; i < s->file->message_type_count(); ++i) {
    const auto* m = s->file->message_type(i);
    // The descriptor and its source proto are paired by index, which requires s->proto to list the
    // messages in the same order as s->file.
    const auto& proto = s->proto->message_type(i);
    // No nested messages, enums, oneofs or extension ranges, so every type the schema uses is a
    // top-level message of the file.
    EXPECT_EQ(m->nested_type_count(), 0) << m->name();
    EXPECT_EQ(m->enum_type_count(), 0) << m->name();
    EXPECT_EQ(m->oneof_decl_count(), 0) << m->name();
    EXPECT_EQ(m->extension_range_count(), 0) << m->name();
    std::set<int> numbers;
    for (int j = 0; j < m->field_count(); ++j) {
      const auto* f = m->field(j);
      SCOPED_TRACE(m->name() + "." + f->name());
      // insert().second is false on a repeated number, so a duplicate field number within one
      // message fails.
      EXPECT_TRUE(numbers.insert(f->number()).second);
      EXPECT_TRUE(f->type() == FieldDescriptor::TYPE_INT64 || f->type() == FieldDescriptor::TYPE_STRING ||
                  f->type() == FieldDescriptor::TYPE_MESSAGE);
      EXPECT_NE(f->label(), FieldDescriptor::LABEL_REQUIRED);
      EXPECT_FALSE(f->is_map());
      EXPECT_FALSE(f->has_default_value());
      // Only message fields may track presence, so a scalar with explicit presence, such as an
      // optional int64, fails.
      EXPECT_FALSE(f->has_presence() && f->type() != FieldDescriptor::TYPE_MESSAGE);
      if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
        // A message field must point into d.proto itself, not into an imported file.
        EXPECT_EQ(f->message_type()->file(), s->file);
      }
      // The source proto must carry an explicit json_name, and the next line requires it to equal
      // the field's own name.
      EXPECT_TRUE(proto.field(j).has_json_name());
      EXPECT_EQ(proto.field(j).json_name(), f->name());
    }
  }
}

}  // namespace
}  // namespace schematest
