// The fake backend: the product account service KespA with an in-memory account store and
// service A's Time, on top of GenericBackend (mutual TLS on loopback). Every call is recorded;
// any method can be told to answer a given status or given bytes instead.
//
// The account rules are the development backend's (devbackend/accounts.h) over a store in
// memory.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devbackend/accounts.h"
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

  int port() const { return port_; }
  const std::string& endpoint() const { return endpoint_; }

  // ---- an outage ----
  // Stops listening: the connections close and nothing answers on the port; the accounts,
  // the recording and the scripts stay.
  void stopServing();
  // Listens on the same port again, with the same state.
  util::Status serveAgain();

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
  // From now on the method answers, whatever it answers, this long after the call came (0: at
  // once); the call is recorded when it comes.
  void delay(const std::string& method, std::chrono::milliseconds by);
  void setClock(Clock clock);

  // ---- the account store ----
  // Makes (or finds) the account of the address and issues an account token for it, as a
  // completed code sign-in would.
  std::string signInDirectly(const std::string& email);
  // The account that the account token belongs to.
  using Account = devbackend::Account;
  std::optional<Account> accountOfToken(const std::string& token) const;
  std::optional<Account> accountOfEmail(const std::string& email) const;

 private:
  FakeBackend() : service_(store_) {}
  util::Status serve(GenericBackend::Options options);
  grpc::Status handle(const BackendCall& call, std::string* reply);

  mutable std::mutex mu_;
  std::vector<RecordedCall> calls_;
  std::map<std::string, ScriptedAnswer> scripted_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  CodeSink sink_;
  mutable devbackend::MemoryAccountStore store_;
  devbackend::AccountService service_;
  GenericBackend::Options options_;  // as it listens: the port once it had one
  int port_ = 0;
  std::string endpoint_;
  std::unique_ptr<GenericBackend> server_;  // last: stops before the state goes
};

}  // namespace fakes
