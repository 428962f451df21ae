// The product account flow through KespAClient against the fake backend: code sign-in,
// account lookup, the chat token, a rejected token and account deletion.
#include <grpcpp/client_context.h>

#include <mutex>

#include "tests/tolvaneclient/clients/backend_fixture.h"
#include "tolvaneclient/pb/call.h"

namespace clients_test {
namespace {

// Wraps a token string in the Token record that the KespA calls take; only Token_ is set, so every
// other field keeps its default.
pb::Token token(const std::string& text) {
  pb::Token t;
  t.Token_ = text;
  return t;
}

// Each test gets the fresh fake backend, channel and kesp client that BackendTest::SetUp builds,
// so accounts, codes and recorded calls never carry over from one test to the next.
class AccountFlow : public BackendTest {
 protected:
  // Send code, read the "e-mail", sign in: the account token.
  std::string signIn(const std::string& email) {
    // Device here and OS below are both "darwin"; the first test checks that the device string
    // shows up in what the fake decoded.
    pb::KespSigninSendCodeI send;
    send.Email = email;
    send.Device = "darwin";
    auto codeToken = kesp->KespSigninSendCode(nullptr, send);
    EXPECT_TRUE(codeToken) << codeToken.error().text();
    // An empty string stands for a failed sign-in, so callers stop on ASSERT_FALSE(t.empty())
    // rather than carrying on with a bad token.
    if (!codeToken) return "";
    // The fake keeps the code it would have e-mailed; value_or("") lets a missing code fail the
    // sign-in call instead of throwing here.
    auto code = backend->lastCode(email);
    EXPECT_TRUE(code);
    pb::KespSigninI in;
    in.CodeToken = codeToken->GetToken();
    in.Email = email;
    in.Code = code.value_or("");
    in.OS = "darwin";
    auto accountToken = kesp->KespSignin(nullptr, in);
    EXPECT_TRUE(accountToken) << accountToken.error().text();
    return accountToken ? accountToken->GetToken() : "";
  }
};

TEST_F(AccountFlow, SignInThenGetAuthAndChatToken) {
  const std::string t = signIn("user@example.test");
  ASSERT_FALSE(t.empty());

  auto user = kesp->KespGetAuth(nullptr, token(t));
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_NE(user->GetID(), 0);
  EXPECT_EQ(user->GetEmail(), "user@example.test");
  // After a single sign-in, the account lists exactly the one token that sign-in returned.
  EXPECT_EQ(user->GetTokenList(), std::vector<std::string>{t});
  EXPECT_GT(user->GetCreatedAt(), 0);

  auto chat1 = kesp->KespGetVIPChatToken(nullptr, token(t));
  auto chat2 = kesp->KespGetVIPChatToken(nullptr, token(t));
  ASSERT_TRUE(chat1) << chat1.error().text();
  ASSERT_TRUE(chat2) << chat2.error().text();
  EXPECT_FALSE(chat1->GetToken().empty());
  // Asking twice with the same account token gives the same chat token, which shows the fake keeps
  // one per account rather than minting one per call.
  EXPECT_EQ(chat1->GetToken(), chat2->GetToken());  // one per account

  // What went over the wire, as the fake decoded it.
  auto calls = backend->calls();
  // Five calls: send code, sign in, get auth and the two chat-token calls; calls[4], the second
  // chat call, is not looked at.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "/KespA/KespSigninSendCode");
  EXPECT_EQ(calls[0].requestType, "KespSigninSendCodeI");
  // decoded is the fake's text rendering of the request, so a search for the e-mail and the device
  // shows that both fields went over the wire.
  EXPECT_NE(calls[0].decoded.find("user@example.test"), std::string::npos) << calls[0].decoded;
  EXPECT_NE(calls[0].decoded.find("darwin"), std::string::npos) << calls[0].decoded;
  EXPECT_EQ(calls[1].method, "/KespA/KespSignin");
  EXPECT_EQ(calls[2].method, "/KespA/KespGetAuth");
  EXPECT_EQ(calls[3].method, "/KespA/KespGetVIPChatToken");
}

TEST_F(AccountFlow, SecondSignInKeepsTheAccountAndAddsAToken) {
  const std::string t1 = signIn("again@example.test");
  const std::string t2 = signIn("again@example.test");
  ASSERT_FALSE(t1.empty());
  ASSERT_NE(t1, t2);
  auto u1 = kesp->KespGetAuth(nullptr, token(t1));
  auto u2 = kesp->KespGetAuth(nullptr, token(t2));
  ASSERT_TRUE(u1 && u2);
  EXPECT_EQ(u1->GetID(), u2->GetID());
  // The second token is added after the first, in sign-in order, on the same account ID.
  EXPECT_EQ(u2->GetTokenList(), (std::vector<std::string>{t1, t2}));
  // Different accounts get different chat tokens.
  const std::string other = signIn("other@example.test");
  auto c1 = kesp->KespGetVIPChatToken(nullptr, token(t1));
  auto c3 = kesp->KespGetVIPChatToken(nullptr, token(other));
  ASSERT_TRUE(c1 && c3);
  EXPECT_NE(c1->GetToken(), c3->GetToken());
}

// Tokens the backend does not know: Unauthenticated "Unauthorized", and no user record.
TEST_F(AccountFlow, UnknownTokenIsUnauthorized) {
  // The empty token is refused with exactly the same text as an unknown one.
  for (const std::string& t : {std::string("no-such-token"), std::string()}) {
    auto user = kesp->KespGetAuth(nullptr, token(t));
    ASSERT_FALSE(user) << "token " << t;
    EXPECT_EQ(user.error().text(), "rpc error: code = Unauthenticated desc = Unauthorized");
    // rpcStatusOf recovers the status code from the error; it is asserted before use because it
    // may come back empty.
    auto st = pb::rpcStatusOf(user.error());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, grpc::StatusCode::UNAUTHENTICATED);
    auto chat = kesp->KespGetVIPChatToken(nullptr, token(t));
    ASSERT_FALSE(chat);
    EXPECT_NE(chat.error().text().find("Unauthorized"), std::string::npos);
  }
}

// Sign-in is refused unless code token, e-mail and code all match; a code token is spent once.
TEST_F(AccountFlow, SignInChecksCodeTokenEmailAndCode) {
  pb::KespSigninSendCodeI send;
  send.Email = "check@example.test";
  send.Device = "darwin";
  auto codeToken = kesp->KespSigninSendCode(nullptr, send);
  ASSERT_TRUE(codeToken) << codeToken.error().text();
  // value() throws if the fake recorded no code, which ends the test with an error.
  const std::string code = backend->lastCode("check@example.test").value();
  std::string wrongCode = code;
  // Makes a code that differs in its first character: '9' becomes '1' and any other character is
  // raised by one, so "482913" becomes "582913".
  wrongCode[0] = wrongCode[0] == '9' ? '1' : static_cast<char>(wrongCode[0] + 1);

  struct Row {
    const char* name;
    std::string codeToken, email, code;
    bool ok;
  };
  // The rows run in order: the three mismatches come first so the code token is still unspent,
  // "all match" spends it, and the last row shows that reusing it is refused.
  const Row rows[] = {
      {"wrong code", codeToken->GetToken(), "check@example.test", wrongCode, false},
      {"other e-mail", codeToken->GetToken(), "else@example.test", code, false},
      {"unknown code token", "code-nonsense", "check@example.test", code, false},
      {"all match", codeToken->GetToken(), "check@example.test", code, true},
      {"code token spent", codeToken->GetToken(), "check@example.test", code, false},
  };
  for (const Row& r : rows) {
    pb::KespSigninI in;
    in.CodeToken = r.codeToken;
    in.Email = r.email;
    in.Code = r.code;
    in.OS = "darwin";
    auto t = kesp->KespSignin(nullptr, in);
    EXPECT_EQ(static_cast<bool>(t), r.ok) << r.name;
    if (!t) {
      // rfind(prefix, 0) == 0 is a starts-with test: the code must be InvalidArgument, and any
      // description is accepted.
      EXPECT_EQ(t.error().text().rfind("rpc error: code = InvalidArgument desc = ", 0), 0u) << r.name;
    }
  }
  // The refused sign-in with the other e-mail did not create an account for it.
  EXPECT_FALSE(backend->accountOfEmail("else@example.test"));
}

TEST_F(AccountFlow, DeleteAccountWithItsCode) {
  const std::string t = signIn("gone@example.test");
  ASSERT_FALSE(t.empty());
  pb::KespDeleteSendCodeI send;
  send.Email = "gone@example.test";
  auto codeToken = kesp->KespDeleteSendCode(nullptr, send);
  ASSERT_TRUE(codeToken) << codeToken.error().text();
  pb::KespDeleteAccountI del;
  del.CodeToken = codeToken->GetToken();
  del.Email = "gone@example.test";
  // Read after KespDeleteSendCode, so this is the deletion code rather than the earlier sign-in
  // code for the same e-mail.
  del.Code = backend->lastCode("gone@example.test").value();
  auto done = kesp->KespDeleteAccount(nullptr, del);
  ASSERT_TRUE(done) << done.error().text();
  auto user = kesp->KespGetAuth(nullptr, token(t));
  ASSERT_FALSE(user);
  EXPECT_NE(user.error().text().find("Unauthorized"), std::string::npos);

  // No account, no deletion code.
  auto again = kesp->KespDeleteSendCode(nullptr, send);
  ASSERT_FALSE(again);
  EXPECT_EQ(pb::rpcStatusOf(again.error())->code, grpc::StatusCode::NOT_FOUND);
}

// The code sink hears every e-mailed code (the fake_backend program prints them through it).
TEST_F(AccountFlow, CodeSinkHearsEveryCode) {
  std::vector<std::pair<std::string, std::string>> heard;
  std::mutex mu;
  // The lock guards heard in case the sink is called on a thread other than the test's.
  backend->setCodeSink([&](const std::string& email, const std::string& code) {
    std::lock_guard lock(mu);
    heard.emplace_back(email, code);
  });
  signIn("sink@example.test");
  // The sink is cleared before heard and mu, which it captures by reference, go out of scope.
  backend->setCodeSink({});
  std::lock_guard lock(mu);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, "sink@example.test");
  EXPECT_EQ(heard[0].second, backend->lastCode("sink@example.test").value());
}

}  // namespace
}  // namespace clients_test
