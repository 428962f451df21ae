// Services of d.proto: their order, every method in order with its request and
// reply, the one server stream, and the method paths "/Service/Method".
#include "tests/tolvaneclient/pb/schema/schema_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace schematest {
namespace {

// Request and reply are full names, which are bare names because d.proto has no package; client
// streaming is expected false for every method.
struct Method {
  const char* name;
  const char* request;
  const char* reply;
  bool streamsReply = false;
};

struct Service {
  const char* name;
  std::vector<Method> methods;
};

// Service order is the order of services in d.proto, and each method list is in declaration order;
// a message may serve several methods, e.g. GetServerList4 reuses the request and reply of
// GetServerList3.
const std::vector<Service>& services() {
  static const std::vector<Service> table = {
      {"B",
       {{"ReportServer", "BReportServerIn", "Empty"},
        {"ReportServer2", "BReportServer2In", "Empty"},
        {"ReportServer3", "BReportServer3In", "Empty"},
        {"ReportUserA", "BReportUserAIn", "Empty"},
        {"ReportUserTrafficList", "ReportUserTrafficListI", "Empty"},
        {"ReportBanUserIDList", "ReportBanUserIDListI", "Empty"},
        {"GetBanedUserIDList", "GetBanedUserIDListI", "GetBanedUserIDListO"},
        {"GetUnbanUserIDList", "GetUnbanUserIDListI", "GetUnbanUserIDListO"}}},
      {"A",
       {{"GetServerList", "AGetServerListIn", "AGetServerListOut"},
        {"GetServerList2", "AGetServerList2In", "AGetServerList2Out"},
        {"GetServerList3", "AGetServerList3In", "AGetServerList3Out"},
        {"GetServerList4", "AGetServerList3In", "AGetServerList3Out"},
        {"GetCNServerList", "AGetCNServerListIn", "AGetCNServerListOut"},
        {"GetServer", "AGetServerIn", "AGetServerOut"},
        {"GetServer2", "AGetServer2In", "AGetServer2Out"},
        {"GetServer3", "AGetServer3In", "AGetServer3Out"},
        {"GetIapServer", "AGetIapServerIn", "AGetIapServerOut"},
        {"GetIapServer2", "AGetIapServer2In", "AGetIapServer2Out"},
        {"GetIapServer3", "AGetIapServer3In", "AGetIapServer3Out"},
        {"GetEnterpriseSigninList", "Token", "AGetEnterpriseSigninListOut"},
        {"GetWhiteList", "Empty", "AGetWhiteListOut"},
        {"SigninSendCode", "SigninSendCodeRequest", "Token"},
        {"Auth", "AuthRequest", "Token"},
        {"DeleteSendCode", "DeleteSendCodeI", "Token"},
        {"DeleteAccount", "DeleteAccountI", "Empty"},
        {"AuthEnterprise", "AuthEnterpriseRequest", "Token"},
        {"AuthTelegram", "AuthTelegramRequest", "Empty"},
        {"GetAuth", "Token", "User"},
        {"UpdateMobileSendCode", "UpdateMobileSendCodeRequest", "Token"},
        {"UpdateMobile", "UpdateMobileRequest", "User"},
        {"UpdateUserPushID", "AppUpdateUserPushIDRequest", "User"},
        {"UpdateUserInviterID", "AppUpdateUserInviterIDRequest", "User"},
        {"GetInviteeList", "UserListQuery", "UserList"},
        {"Quit", "Token", "User"},
        {"GetMessageList", "MessageListQuery", "MessageList"},
        {"GetSettingList", "Empty", "SettingList"},
        {"GetSettingList1", "GetSettingList1In", "SettingList"},
        {"GetTGLink", "Token", "TGLink"},
        {"GetNonUserTGLink", "Token", "TGLink"},
        {"E", "Event", "Empty"},
        {"Time", "Empty", "TimeO"},
        {"GetVIPChatToken", "Token", "Token"}}},
      {"SarnicA",
       {{"SarnicSigninSendCode", "SarnicSigninSendCodeRequest", "Token"},
        {"SarnicAuth", "SarnicAuthRequest", "Token"},
        {"SarnicGetAuth", "Token", "SarnicUser"},
        {"SarnicDeleteSendCode", "SarnicDeleteSendCodeI", "Token"},
        {"SarnicDeleteAccount", "SarnicDeleteAccountI", "Empty"},
        {"SarnicQuit", "Token", "SarnicUser"},
        {"SarnicGetTGLink", "Token", "TGLink"},
        {"SarnicGetVIPChatToken", "Token", "Token"}}},
      {"FerrowA",
       {{"FerrowSigninSendCode", "FerrowSigninSendCodeRequest", "Token"},
        {"FerrowAuth", "FerrowAuthRequest", "Token"},
        {"FerrowGetAuth", "Token", "FerrowUser"},
        {"FerrowDeleteSendCode", "FerrowDeleteSendCodeI", "Token"},
        {"FerrowDeleteAccount", "FerrowDeleteAccountI", "Empty"}}},
      {"HulmA",
       {{"HulmSigninSendCode", "HulmSigninSendCodeRequest", "Token"},
        {"HulmAuth", "HulmAuthRequest", "Token"},
        {"HulmGetAuth", "Token", "HulmUser"},
        {"HulmDeleteSendCode", "HulmDeleteSendCodeI", "Token"},
        {"HulmDeleteAccount", "HulmDeleteAccountI", "Empty"},
        {"HulmResponse", "HulmResponseI", "HulmResponseOut", true},
        {"HulmRequest", "HulmRequestI", "Empty"},
        {"HulmGetPreviewSessionList", "Token", "HulmGetPreviewSessionListO"},
        {"HulmDeleteSession", "HulmDeleteSessionI", "Empty"},
        {"HulmGetSessionList", "HulmGetSessionListI", "HulmGetSessionListO"},
        {"HulmGetUsageList", "Token", "HulmGetUsageListO"}}},
      {"PaskA",
       {{"PaskGetAccount", "Token", "PaskUser"},
        {"PaskDeleteSendCode", "PaskDeleteSendCodeI", "Token"},
        {"PaskDeleteAccount", "PaskDeleteAccountI", "Empty"},
        {"PaskCreateBot", "Token", "Token"},
        {"PaskGetBot", "Token", "PaskGetBotO"},
        {"PaskBotJoinChat", "PaskBotJoinChatI", "PaskChatUser"},
        {"PaskBotLeaveChat", "PaskBotLeaveChatI", "Empty"}}},
      {"LurretA",
       {{"LurretSigninSendCode", "LurretSigninSendCodeI", "Token"},
        {"LurretSignin", "LurretSigninI", "Token"},
        {"LurretGetAuth", "Token", "LurretUser"},
        {"LurretDeleteSendCode", "LurretDeleteSendCodeI", "Token"},
        {"LurretDeleteAccount", "LurretDeleteAccountI", "Empty"},
        {"LurretCreateTask", "LurretCreateTaskI", "LurretTask"},
        {"LurretRetryTask", "LurretRetryTaskI", "LurretTask"},
        {"LurretGetTaskList", "Token", "LurretGetTaskListO"}}},
      {"CabrelA",
       {{"CabrelGetAccount", "Token", "CabrelUser"},
        {"CabrelDeleteSendCode", "CabrelDeleteSendCodeI", "Token"},
        {"CabrelDeleteAccount", "CabrelDeleteAccountI", "Empty"}}},
      {"KespA",
       {{"KespSigninSendCode", "KespSigninSendCodeI", "Token"},
        {"KespSignin", "KespSigninI", "Token"},
        {"KespGetAuth", "Token", "KespUser"},
        {"KespDeleteSendCode", "KespDeleteSendCodeI", "Token"},
        {"KespDeleteAccount", "KespDeleteAccountI", "Empty"},
        {"KespGetVIPChatToken", "Token", "Token"}}},
  };
  return table;
}

// The path a gRPC client sends a method on, built from the descriptor.
std::string pathOf(const google::protobuf::MethodDescriptor* m) {
  // With no package the service's full name is its bare name, so Time of service A gives
  // "/A/Time".
  return "/" + m->service()->full_name() + "/" + m->name();
}

TEST(SchemaServices, ServicesInSchemaOrder) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  // Asserted first, so the loop below never asks for a service index the file lacks.
  ASSERT_EQ(s->file->service_count(), static_cast<int>(services().size()));
  for (size_t i = 0; i < services().size(); ++i)
    EXPECT_EQ(s->file->service(static_cast<int>(i))->name(), services()[i].name) << "service " << i;
}

TEST(SchemaServices, MethodsInOrderWithTheirMessages) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  for (const auto& svc : services()) {
    // Looks up by full name, which here is the bare name.
    const auto* d = s->pool.FindServiceByName(svc.name);
    ASSERT_NE(d, nullptr) << svc.name;
    // A count mismatch stops this service's checks, so method(i) below stays in range.
    ASSERT_EQ(d->method_count(), static_cast<int>(svc.methods.size())) << svc.name;
    for (size_t i = 0; i < svc.methods.size(); ++i) {
      const Method& want = svc.methods[i];
      const auto* m = d->method(static_cast<int>(i));
      // Every failure below is tagged with Service.Method, which the loop index alone would not
      // show.
      SCOPED_TRACE(std::string(svc.name) + "." + want.name);
      EXPECT_EQ(m->name(), want.name);
      EXPECT_EQ(m->input_type()->full_name(), want.request);
      EXPECT_EQ(m->output_type()->full_name(), want.reply);
      EXPECT_EQ(m->server_streaming(), want.streamsReply);
      EXPECT_FALSE(m->client_streaming());
      // The descriptor-built path must match the one formed from the table's names.
      EXPECT_EQ(pathOf(m), std::string("/") + svc.name + "/" + want.name);
      // The service's index in the pool matches its index in the raw proto, as the pool was built
      // from that proto; a byte size of 0 means no option at all is set, unknown extensions
      // included.
      EXPECT_EQ(s->proto->service(d->index()).method(static_cast<int>(i)).options().ByteSizeLong(), 0u);
    }
    // The same holds for the service's own options.
    EXPECT_EQ(s->proto->service(d->index()).options().ByteSizeLong(), 0u) << svc.name;
  }
}

// Paths as the clients send them; each must name a method of the schema.
TEST(SchemaServices, MethodPathsAreSlashServiceSlashMethod) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  // Each path is resolved and rebuilt below; a path naming no method fails the test.
  const char* paths[] = {
      "/A/Time",
      "/A/E",
      "/A/Auth",
      "/A/GetServerList4",
      "/A/GetWhiteList",
      "/A/GetVIPChatToken",
      "/A/GetEnterpriseSigninList",
      "/KespA/KespSigninSendCode",
      "/KespA/KespSignin",
      "/KespA/KespGetAuth",
      "/KespA/KespGetVIPChatToken",
      "/KespA/KespDeleteSendCode",
      "/KespA/KespDeleteAccount",
      "/HulmA/HulmResponse",
      "/B/ReportServer",
  };
  // Each literal becomes a std::string so it can be searched and cut.
  for (const std::string path : paths) {
    // The search starts at 1 to skip the leading slash: for "/A/Time" it finds 2, so the lookup
    // name is "A" + "." + "Time".
    const auto slash = path.find('/', 1);
    ASSERT_NE(slash, std::string::npos) << path;
    const auto* m = s->pool.FindMethodByName(path.substr(1, slash - 1) + "." + path.substr(slash + 1));
    ASSERT_NE(m, nullptr) << path;
    // Round trip: the path rebuilt from the found method must equal the one given.
    EXPECT_EQ(pathOf(m), path);
  }
}

TEST(SchemaServices, OnlyHulmResponseStreams) {
  const Schema* s = schema();
  ASSERT_NE(s, nullptr);
  // Full names of methods that stream in either direction, across every service in file order.
  std::vector<std::string> streaming;
  for (int i = 0; i < s->file->service_count(); ++i)
    for (int j = 0; j < s->file->service(i)->method_count(); ++j) {
      const auto* m = s->file->service(i)->method(j);
      if (m->server_streaming() || m->client_streaming()) streaming.push_back(m->full_name());
    }
  // Exactly one streaming method, and no other.
  EXPECT_EQ(streaming, std::vector<std::string>{"HulmA.HulmResponse"});
  const auto* m = s->pool.FindMethodByName("HulmA.HulmResponse");
  ASSERT_NE(m, nullptr);
  // It must stream the reply and not the request.
  EXPECT_TRUE(m->server_streaming());
  EXPECT_FALSE(m->client_streaming());
}

}  // namespace
}  // namespace schematest
