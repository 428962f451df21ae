// Every method of the generated clients against the fake backend's recording: the path it
// sends on, the request bytes, the reply type it decodes, and what a failed call gives.
#include <google/protobuf/descriptor.h>
#include <grpcpp/client_context.h>

#include <functional>
#include <thread>
#include <vector>

#include "tests/tolvaneclient/clients/backend_fixture.h"
#include "tolvaneclient/pb/call.h"
#include "tolvaneclient/pb/registry.h"

namespace clients_test {
namespace {

using namespace std::chrono_literals;

// Bytes of a field that no message of the schema declares (number 999, varint v): every
// record keeps them as unrecognised and writes them back, so they tag a request or a reply.
std::string unknownField(uint8_t v) { return std::string("\xB8\x3E", 2) + static_cast<char>(v & 0x7F); }

struct Outcome {
  bool ok = false;
  std::string replyBytes;  // the reply encoded again, when ok
  std::string errorText;
  std::optional<pb::RpcStatus> status;
};

// One method: its path, the schema names of its two types and a caller that sends a request
// tagged with `tag` and reports what came back.
struct MethodCase {
  std::string path;
  std::string request;
  std::string reply;
  std::function<Outcome(const pb::AClient&, const pb::KespAClient&, uint8_t tag, std::string* sentRequest)> call;
  // The decoding error that this method's reply type gives for bytes (computed with the type).
  std::function<std::string(const std::string& bytes)> decodeError;
};

template <class Client, class Req, class Rep>
using Method = util::Result<Rep> (Client::*)(grpc::ClientContext*, const Req&, const grpc::StubOptions&) const;

template <class Req, class Rep, class Client>
MethodCase method(std::string path, Method<Client, Req, Rep> fn) {
  MethodCase c;
  c.path = path;
  c.request = std::string(Req::kName);
  c.reply = std::string(Rep::kName);
  c.call = [fn](const pb::AClient& a, const pb::KespAClient& k, uint8_t tag, std::string* sentRequest) {
    const Client* client;
    if constexpr (std::is_same_v<Client, pb::AClient>)
      client = &a;
    else
      client = &k;
    Req in;
    in.XXX_unrecognized = unknownField(tag);
    *sentRequest = *in.Marshal();
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 20s);
    util::Result<Rep> r = (client->*fn)(&ctx, in, grpc::StubOptions());
    Outcome o;
    if (r) {
      o.ok = true;
      o.replyBytes = *r->Marshal();
    } else {
      o.errorText = r.error().text();
      o.status = pb::rpcStatusOf(r.error());
    }
    return o;
  };
  c.decodeError = [](const std::string& bytes) {
    Rep probe;
    auto st = probe.Unmarshal(bytes);
    return st ? std::string() : st.error().text();
  };
  return c;
}

using pb::AClient;
using pb::KespAClient;

// Both clients, every method, in schema order, with the types each row of the service tables gives.
const std::vector<MethodCase>& cases() {
  static const std::vector<MethodCase> all = {
      method<pb::AGetServerListIn, pb::AGetServerListOut>("/A/GetServerList", &AClient::GetServerList),
      method<pb::AGetServerList2In, pb::AGetServerList2Out>("/A/GetServerList2", &AClient::GetServerList2),
      method<pb::AGetServerList3In, pb::AGetServerList3Out>("/A/GetServerList3", &AClient::GetServerList3),
      method<pb::AGetServerList3In, pb::AGetServerList3Out>("/A/GetServerList4", &AClient::GetServerList4),
      method<pb::AGetCNServerListIn, pb::AGetCNServerListOut>("/A/GetCNServerList", &AClient::GetCNServerList),
      method<pb::AGetServerIn, pb::AGetServerOut>("/A/GetServer", &AClient::GetServer),
      method<pb::AGetServer2In, pb::AGetServer2Out>("/A/GetServer2", &AClient::GetServer2),
      method<pb::AGetServer3In, pb::AGetServer3Out>("/A/GetServer3", &AClient::GetServer3),
      method<pb::AGetIapServerIn, pb::AGetIapServerOut>("/A/GetIapServer", &AClient::GetIapServer),
      method<pb::AGetIapServer2In, pb::AGetIapServer2Out>("/A/GetIapServer2", &AClient::GetIapServer2),
      method<pb::AGetIapServer3In, pb::AGetIapServer3Out>("/A/GetIapServer3", &AClient::GetIapServer3),
      method<pb::Token, pb::AGetEnterpriseSigninListOut>("/A/GetEnterpriseSigninList",
                                                         &AClient::GetEnterpriseSigninList),
      method<pb::Empty, pb::AGetWhiteListOut>("/A/GetWhiteList", &AClient::GetWhiteList),
      method<pb::SigninSendCodeRequest, pb::Token>("/A/SigninSendCode", &AClient::SigninSendCode),
      method<pb::AuthRequest, pb::Token>("/A/Auth", &AClient::Auth),
      method<pb::DeleteSendCodeI, pb::Token>("/A/DeleteSendCode", &AClient::DeleteSendCode),
      method<pb::DeleteAccountI, pb::Empty>("/A/DeleteAccount", &AClient::DeleteAccount),
      method<pb::AuthEnterpriseRequest, pb::Token>("/A/AuthEnterprise", &AClient::AuthEnterprise),
      method<pb::AuthTelegramRequest, pb::Empty>("/A/AuthTelegram", &AClient::AuthTelegram),
      method<pb::Token, pb::User>("/A/GetAuth", &AClient::GetAuth),
      method<pb::UpdateMobileSendCodeRequest, pb::Token>("/A/UpdateMobileSendCode", &AClient::UpdateMobileSendCode),
      method<pb::UpdateMobileRequest, pb::User>("/A/UpdateMobile", &AClient::UpdateMobile),
      method<pb::AppUpdateUserPushIDRequest, pb::User>("/A/UpdateUserPushID", &AClient::UpdateUserPushID),
      method<pb::AppUpdateUserInviterIDRequest, pb::User>("/A/UpdateUserInviterID", &AClient::UpdateUserInviterID),
      method<pb::UserListQuery, pb::UserList>("/A/GetInviteeList", &AClient::GetInviteeList),
      method<pb::Token, pb::User>("/A/Quit", &AClient::Quit),
      method<pb::MessageListQuery, pb::MessageList>("/A/GetMessageList", &AClient::GetMessageList),
      method<pb::Empty, pb::SettingList>("/A/GetSettingList", &AClient::GetSettingList),
      method<pb::GetSettingList1In, pb::SettingList>("/A/GetSettingList1", &AClient::GetSettingList1),
      method<pb::Token, pb::TGLink>("/A/GetTGLink", &AClient::GetTGLink),
      method<pb::Token, pb::TGLink>("/A/GetNonUserTGLink", &AClient::GetNonUserTGLink),
      method<pb::Event, pb::Empty>("/A/E", &AClient::E),
      method<pb::Empty, pb::TimeO>("/A/Time", &AClient::Time),
      method<pb::Token, pb::Token>("/A/GetVIPChatToken", &AClient::GetVIPChatToken),
      method<pb::KespSigninSendCodeI, pb::Token>("/KespA/KespSigninSendCode", &KespAClient::KespSigninSendCode),
      method<pb::KespSigninI, pb::Token>("/KespA/KespSignin", &KespAClient::KespSignin),
      method<pb::Token, pb::KespUser>("/KespA/KespGetAuth", &KespAClient::KespGetAuth),
      method<pb::KespDeleteSendCodeI, pb::Token>("/KespA/KespDeleteSendCode", &KespAClient::KespDeleteSendCode),
      method<pb::KespDeleteAccountI, pb::Empty>("/KespA/KespDeleteAccount", &KespAClient::KespDeleteAccount),
      method<pb::Token, pb::Token>("/KespA/KespGetVIPChatToken", &KespAClient::KespGetVIPChatToken),
  };
  return all;
}

// The table is the whole of both services, in the schema's order, with the schema's types.
TEST(ClientTable, CoversEveryMethodOfBothServicesInSchemaOrder) {
  std::vector<std::string> schema;
  for (const char* name : {"A", "KespA"}) {
    const auto* s = pb::runtime::descriptorPool().FindServiceByName(name);
    ASSERT_NE(s, nullptr) << name;
    for (int i = 0; i < s->method_count(); ++i) {
      const auto* m = s->method(i);
      schema.push_back("/" + std::string(name) + "/" + m->name() + " " + m->input_type()->name() + " -> " +
                       m->output_type()->name());
    }
  }
  std::vector<std::string> table;
  for (const auto& c : cases()) table.push_back(c.path + " " + c.request + " -> " + c.reply);
  EXPECT_EQ(table, schema);
}

class EveryMethod : public BackendTest, public ::testing::WithParamInterface<size_t> {
 protected:
  const MethodCase& c() const { return cases()[GetParam()]; }
  uint8_t tag() const { return static_cast<uint8_t>(GetParam() + 1); }
  Outcome run(std::string* sent) { return c().call(*a, *kesp, tag(), sent); }
};

// The request goes out on the method's path exactly as its Marshal gives it; the reply comes
// back decoded as the reply type.
TEST_P(EveryMethod, SendsOnItsPathAndDecodesItsReply) {
  std::string answer = unknownField(static_cast<uint8_t>(100 + GetParam()));
  backend->script(c().path, {grpc::Status::OK, answer});
  std::string sent;
  Outcome o = run(&sent);
  ASSERT_TRUE(o.ok) << o.errorText;
  EXPECT_EQ(o.replyBytes, answer);  // kept as the reply type's unrecognised bytes, written back
  auto calls = backend->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, c().path);
  EXPECT_EQ(calls[0].request, sent);
  EXPECT_EQ(calls[0].requestType, c().request);
  EXPECT_TRUE(calls[0].decodedOk);
}

// An error status gives the error with its code name and description, and no reply.
TEST_P(EveryMethod, ErrorStatusGivesOnlyTheError) {
  static const grpc::StatusCode codes[] = {grpc::StatusCode::UNAUTHENTICATED, grpc::StatusCode::NOT_FOUND,
                                           grpc::StatusCode::PERMISSION_DENIED, grpc::StatusCode::INVALID_ARGUMENT,
                                           grpc::StatusCode::FAILED_PRECONDITION};
  const grpc::StatusCode code = codes[GetParam() % std::size(codes)];
  const std::string desc = "refused " + c().path;
  backend->script(c().path, {grpc::Status(code, desc), ""});
  std::string sent;
  Outcome o = run(&sent);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.errorText, "rpc error: code = " + pb::codeName(code) + " desc = " + desc);
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.status->code, code);
  EXPECT_EQ(o.status->desc, desc);
}

// A reply that does not decode as the reply type fails with Internal and the decoding error.
TEST_P(EveryMethod, UndecodableReplyIsInternal) {
  const std::string bad("\x0A\x05\x61", 3);  // field 1, five bytes announced, one there
  const std::string why = c().decodeError(bad);
  ASSERT_FALSE(why.empty()) << "the bytes decode as " << c().reply;
  backend->script(c().path, {grpc::Status::OK, bad});
  std::string sent;
  Outcome o = run(&sent);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.errorText, "rpc error: code = Internal desc = grpc: failed to unmarshal the received message: " + why);
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.status->code, grpc::StatusCode::INTERNAL);
}

std::string caseName(const ::testing::TestParamInfo<size_t>& info) {
  std::string p = cases()[info.param].path;  // "/A/Time" -> "A_Time"
  std::string out;
  for (char ch : p.substr(1)) out += ch == '/' ? '_' : ch;
  return out;
}

INSTANTIATE_TEST_SUITE_P(BothClients, EveryMethod, ::testing::Range<size_t>(0, cases().size()), caseName);

// What the caller's context says holds for the call: an expired deadline ends it at once.
TEST_F(BackendTest, CallerContextGovernsTheCall) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() - 1s);
  auto r = a->Time(&ctx, pb::Empty{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("rpc error: code = DeadlineExceeded desc = ", 0), 0u) << r.error().text();
  EXPECT_TRUE(backend->calls().empty());
}

// A null context is a fresh one without deadline; the fake's Time answers with its clock.
TEST_F(BackendTest, NullContextAndTheTimeCall) {
  backend->setClock([] { return int64_t{1700000000}; });
  auto r = a->Time(nullptr, pb::Empty{});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->GetTime(), 1700000000);
}

// Clients share one channel and hold nothing else; calls from several threads do not mix.
TEST_F(BackendTest, ClientsShareTheChannelAcrossThreads) {
  auto other = pb::NewKespAClient(channel);
  std::vector<std::string> tokens(8);
  for (size_t i = 0; i < tokens.size(); ++i) tokens[i] = backend->signInDirectly("u" + std::to_string(i) + "@x.test");
  std::vector<std::thread> threads;
  std::vector<std::string> emails(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] {
      pb::Token t;
      t.Token_ = tokens[i];
      auto u = (i % 2 ? other : kesp)->KespGetAuth(nullptr, t);
      emails[i] = u ? u->GetEmail() : u.error().text();
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(emails[i], "u" + std::to_string(i) + "@x.test");
}

// A backend that cannot be reached: the channel's status comes through with its code name.
TEST(ClientWithoutBackend, UnreachableBackendGivesTheChannelError) {
  std::string endpoint;
  {
    auto b = fakes::FakeBackend::start();
    ASSERT_TRUE(b) << b.error().text();
    endpoint = (*b)->endpoint();
  }  // stopped: nothing listens on the port now
  auto ch = channelTo(endpoint);
  ASSERT_TRUE(ch);
  auto kesp = pb::NewKespAClient(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 1500ms);
  pb::Token t;
  t.Token_ = "x";
  auto r = kesp->KespGetAuth(&ctx, t);
  ASSERT_FALSE(r);
  auto st = pb::rpcStatusOf(r.error());
  ASSERT_TRUE(st);
  // The channel waits for a connection until the deadline (or gives up as unavailable).
  EXPECT_TRUE(st->code == grpc::StatusCode::DEADLINE_EXCEEDED || st->code == grpc::StatusCode::UNAVAILABLE)
      << r.error().text();
  EXPECT_EQ(r.error().text(), "rpc error: code = " + pb::codeName(st->code) + " desc = " + st->desc);
}

}  // namespace
}  // namespace clients_test
