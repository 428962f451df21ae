// The schema order: a message's position among the top-level messages of d.proto,
// counted from 0, is the index that its descriptor path gives and its place in the
// registration order. These tests pin every position the backend contract fixes.
#include "tests/tolvaneclient/pb/schema/schema_loader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace schematest {
namespace {

int indexOf(const Schema& s, const std::string& name) {
  const auto* d = s.pool.FindMessageTypeByName(name);
  if (d == nullptr || d->file() != s.file || d->containing_type() != nullptr) return -1;
  return d->index();
}

struct Position {
  const char* name;
  int index;
};

// Every position that the contract states as a number.
const Position kStated[] = {
    {"Server1", 0},
    {"User", 4},
    {"EnterpriseSignin", 5},
    {"Message", 6},
    {"Setting", 8},
    {"DisposableEmail", 10},
    {"Token", 12},
    {"Empty", 13},
    {"Event", 14},
    {"TimeO", 26},
    {"TGLink", 34},
    {"GetSettingList1In", 36},
    {"UserListQuery", 60},
    {"UserList", 62},
    {"MessageListQuery", 63},
    {"MessageList", 64},
    {"SettingList", 65},
    {"AGetEnterpriseSigninListOut", 67},
    {"SigninSendCodeRequest", 68},
    {"DeleteSendCodeI", 69},
    {"DeleteAccountI", 70},
    {"AuthRequest", 71},
    {"AuthEnterpriseRequest", 72},
    {"AuthTelegramRequest", 73},
    {"UpdateMobileSendCodeRequest", 74},
    {"UpdateMobileRequest", 75},
    {"AppUpdateUserPushIDRequest", 76},
    {"AppUpdateUserInviterIDRequest", 77},
    {"KespUser", 153},
    {"KespSigninSendCodeI", 154},
    {"KespSigninI", 155},
    {"KespDeleteSendCodeI", 156},
    {"KespDeleteAccountI", 157},
};

TEST(SchemaPositions, StatedNumbers) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  for (const auto& p : kStated) EXPECT_EQ(indexOf(*s, p.name), p.index) << p.name;
}

// Runs of messages that stand right after one another; the first name of each run is
// the message the run stands right after (empty: the run opens the file).
const std::vector<std::vector<std::string>> kRuns = {
    {"", "Server1", "Server2", "Server3", "White"},
    {"Setting", "UserA", "DisposableEmail"},
    {"Event", "UserTraffic", "ReportUserTrafficListI", "GetUnbanUserIDListI", "GetUnbanUserIDListO",
     "ReportBanUserIDListI", "GetBanedUserIDListI", "GetBanedUserIDListO", "BReportServerIn", "BReportServer2In",
     "BReportServer3In", "BReportUserAIn", "TimeO"},
    {"GetSettingList1In", "AGetServerListIn",   "AGetServerListOut",  "AGetServerList2In",   "AGetServerList2Out",
     "AGetServerList3In", "AGetServerList3Out", "AGetCNServerListIn", "AGetCNServerListOut", "AGetServerIn",
     "AGetServerOut",     "AGetServer2In",      "AGetServer2Out",     "AGetServer3In",       "AGetServer3Out",
     "AGetIapServerIn",   "AGetIapServerOut",   "AGetIapServer2In",   "AGetIapServer2Out",   "AGetIapServer3In",
     "AGetIapServer3Out", "AGetWhiteListOut"},
    {"AGetEnterpriseSigninListOut",
     "SigninSendCodeRequest",
     "DeleteSendCodeI",
     "DeleteAccountI",
     "AuthRequest",
     "AuthEnterpriseRequest",
     "AuthTelegramRequest",
     "UpdateMobileSendCodeRequest",
     "UpdateMobileRequest",
     "AppUpdateUserPushIDRequest",
     "AppUpdateUserInviterIDRequest",
     "SarnicUser",
     "SarnicSigninSendCodeRequest",
     "SarnicAuthRequest",
     "SarnicDeleteSendCodeI",
     "SarnicDeleteAccountI",
     "FerrowUser",
     "FerrowSigninSendCodeRequest",
     "FerrowAuthRequest",
     "FerrowDeleteSendCodeI",
     "FerrowDeleteAccountI",
     "HulmUser",
     "HulmUsage",
     "HulmSession",
     "HulmGetUsageListO",
     "HulmDeleteSessionI",
     "HulmGetSessionListI",
     "HulmGetSessionListO",
     "HulmGetPreviewSessionListO",
     "HulmResponseI",
     "HulmResponseOut",
     "HulmRequestI",
     "HulmSigninSendCodeRequest",
     "HulmAuthRequest",
     "HulmDeleteSendCodeI",
     "HulmDeleteAccountI",
     "PaskUser",
     "PaskChatUser",
     "PaskBotLeaveChatI",
     "PaskBotJoinChatI",
     "PaskGetBotO",
     "PaskDeleteSendCodeI",
     "PaskDeleteAccountI",
     "LurretUser",
     "LurretTask",
     "LurretSigninSendCodeI",
     "LurretSigninI",
     "LurretDeleteSendCodeI",
     "LurretDeleteAccountI",
     "LurretCreateTaskI",
     "LurretRetryTaskI",
     "LurretGetTaskListO",
     "CabrelUser",
     "CabrelDeleteSendCodeI",
     "CabrelDeleteAccountI"},
    {"KespUser", "KespSigninSendCodeI", "KespSigninI", "KespDeleteSendCodeI", "KespDeleteAccountI"},
};

TEST(SchemaPositions, RunsStandRightAfterOneAnother) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  for (const auto& run : kRuns) {
    int expected = run[0].empty() ? 0 : indexOf(*s, run[0]) + 1;
    ASSERT_GT(expected, run[0].empty() ? -1 : 0) << "anchor " << run[0] << " missing";
    for (size_t i = 1; i < run.size(); ++i, ++expected)
      EXPECT_EQ(indexOf(*s, run[i]), expected) << run[i] << " should stand right after " << run[i - 1];
  }
}

// Pairs the contract orders without fixing the distance: `KespUser` follows the last
// sibling-service message with the held positions 122-152 between them; and
// `AGetWhiteListOut` closes the server run at 57 while `UserListQuery` is fixed at 60,
// so the "right before" between them cannot hold and the stated number wins.
TEST(SchemaPositions, OrderedPairs) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  const std::pair<const char*, const char*> pairs[] = {
      {"CabrelDeleteAccountI", "KespUser"},
      {"AGetWhiteListOut", "UserListQuery"},
  };
  for (const auto& [before, after] : pairs) {
    ASSERT_GE(indexOf(*s, before), 0) << before;
    EXPECT_LT(indexOf(*s, before), indexOf(*s, after)) << before << " / " << after;
  }
}

// Positions that no named message takes are held by field-less messages named
// Reserved<position>; there are exactly as many as the stated numbers force.
TEST(SchemaPositions, HeldPositionsAreFieldlessAndNamedAfterTheirIndex) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  std::set<int> expected = {7, 11, 35, 58, 59, 61, 66};
  for (int i = 27; i <= 33; ++i) expected.insert(i);
  for (int i = 122; i <= 152; ++i) expected.insert(i);

  std::set<int> held;
  for (int i = 0; i < s->file->message_type_count(); ++i) {
    const auto* m = s->file->message_type(i);
    if (m->name().rfind("Reserved", 0) != 0) continue;
    held.insert(i);
    EXPECT_EQ(m->name(), "Reserved" + std::to_string(i));
    EXPECT_EQ(m->field_count(), 0) << m->name();
    EXPECT_EQ(m->nested_type_count() + m->enum_type_count() + m->extension_count(), 0) << m->name();
    EXPECT_EQ(s->proto->message_type(i).options().ByteSizeLong(), 0u) << m->name();
  }
  EXPECT_EQ(held, expected);
}

// Every message is pinned: by a stated number, by a run, or as a held position.
TEST(SchemaPositions, EveryMessageIsAccountedFor) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  std::set<std::string> named;
  for (const auto& p : kStated) named.insert(p.name);
  for (const auto& run : kRuns)
    for (const auto& n : run)
      if (!n.empty()) named.insert(n);
  EXPECT_EQ(s->file->message_type_count(), 158);
  for (int i = 0; i < s->file->message_type_count(); ++i) {
    const std::string& name = s->file->message_type(i)->name();
    if (name.rfind("Reserved", 0) == 0) continue;
    EXPECT_TRUE(named.erase(name) == 1) << name << " at " << i << " is not pinned by any position";
  }
  EXPECT_TRUE(named.empty()) << named.size() << " pinned names are not messages of d.proto, e.g. "
                             << (named.empty() ? "" : *named.begin());
}

TEST(SchemaPositions, FileIsProto3WithoutPackageImportingTheOptionsSchema) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->file->name(), "d.proto");
  EXPECT_EQ(s->file->package(), "");
  EXPECT_EQ(s->proto->syntax(), "proto3");
  ASSERT_EQ(s->file->dependency_count(), 1);
  EXPECT_EQ(s->file->dependency(0)->name(), "options.proto");
  EXPECT_EQ(s->file->enum_type_count(), 0);
  EXPECT_EQ(s->file->extension_count(), 0);
  // Full names are bare names, so registry names and method paths carry no prefix.
  for (int i = 0; i < s->file->message_type_count(); ++i)
    EXPECT_EQ(s->file->message_type(i)->full_name(), s->file->message_type(i)->name());
}

}  // namespace
}  // namespace schematest
