// The fake backend: the product account service KespA with an in-memory account store and
// service A's Time, on top of GenericBackend (mutual TLS on loopback). Every call is recorded;
// any method can be told to answer a given status or given bytes instead.
//
// Account rules (the real backend's are its own; these are what the tests rely on):
//   KespSigninSendCode  "e-mails" a six-digit code (lastCode(email) reads it, the code sink
//                       hears it) and answers a new code token;
//   KespSignin          checks the code token, its e-mail and code, makes the account on its
//                       first sign-in and answers a new account token; the code token is spent;
//   KespGetAuth         answers the KespUser of a known account token, else Unauthenticated
//                       "Unauthorized";
//   KespDeleteSendCode  like the sign-in code, for an existing account only;
//   KespDeleteAccount   checks the deletion code and removes the account with its tokens;
//   KespGetVIPChatToken the account's chat token (one per account, made on first request);
//   A/Time              TimeO with the clock (Unix seconds).
// Every other method answers Unimplemented.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/util/error.h"
#include "tests/fakes/backend/generic_backend.h"

namespace fakes {

// One call as the fake backend saw it.
struct RecordedCall {
  std::string method;       // "/Service/Method"
  std::string request;      // the request's bytes
  std::string requestType;  // the schema's request type of the method ("" when unknown)
  std::string decoded;      // the request in the runtime's one-line text form ("" when unknown)
  bool decodedOk = false;   // the bytes decoded as requestType
};

// What a method answers instead of its normal behaviour.
struct ScriptedAnswer {
  grpc::Status status = grpc::Status::OK;
  std::string reply;  // the reply's bytes when status is OK
};

class FakeBackend {
 public:
  using Clock = std::function<int64_t()>;  // Unix seconds
  using CodeSink = std::function<void(const std::string& email, const std::string& code)>;

  static util::Result<std::unique_ptr<FakeBackend>> start(GenericBackend::Options options = {});

  int port() const { return server_->port(); }
  const std::string& endpoint() const { return server_->endpoint(); }

  // ---- the "mailbox" ----
  // The last code e-mailed to this address (sign-in or deletion).
  std::optional<std::string> lastCode(const std::string& email) const;
  // Called with every code that is e-mailed, outside the fake's lock.
  void setCodeSink(CodeSink sink);

  // ---- the recording ----
  std::vector<RecordedCall> calls() const;
  void clearCalls();

  // ---- scripting ----
  // From now on the method answers this instead of what it would do.
  void script(const std::string& method, ScriptedAnswer answer);
  void unscript(const std::string& method);
  void setClock(Clock clock);

  // ---- the account store ----
  // Makes (or finds) the account of the address and issues an account token for it, as a
  // completed code sign-in would.
  std::string signInDirectly(const std::string& email);
  // The account that the account token belongs to.
  struct Account {
    int64_t id = 0;
    std::string email;
    std::vector<std::string> tokens;
    int64_t createdAt = 0;
    std::string chatToken;
  };
  std::optional<Account> accountOfToken(const std::string& token) const;
  std::optional<Account> accountOfEmail(const std::string& email) const;

 private:
  struct PendingCode {
    std::string email;
    std::string code;
    bool deletion = false;
  };

  FakeBackend() = default;
  grpc::Status handle(const BackendCall& call, std::string* reply);
  // The account methods; called with mu_ held. *mailed receives a code to hand the sink.
  grpc::Status answerLocked(const std::string& method, const std::string& request, std::string* reply,
                            std::optional<std::pair<std::string, std::string>>* mailed);
  std::string newCodeTokenLocked(const std::string& email, bool deletion, std::string* code);
  std::string issueTokenLocked(const std::string& email);
  std::string randomHex(size_t bytes);

  mutable std::mutex mu_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, ScriptedAnswer> scripted_;
  std::map<std::string, std::string> lastCode_;      // e-mail -> code
  std::map<std::string, PendingCode> pending_;       // code token -> code
  std::map<int64_t, Account> accounts_;              // id -> account
  std::map<std::string, int64_t> byEmail_;           // e-mail -> id
  std::map<std::string, int64_t> byToken_;           // account token -> id
  int64_t nextID_ = 1;
  Clock clock_;
  CodeSink sink_;
  uint64_t counter_ = 0;
  std::unique_ptr<GenericBackend> server_;  // last: stops before the state goes
};

}  // namespace fakes
