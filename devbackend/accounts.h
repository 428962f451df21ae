// The account rules of the product account service KespA and service A's Time, over a small
// storage interface. The development backend keeps its accounts in SQLite (sqlite_store.h);
// the tests' fake backend keeps them in memory (MemoryAccountStore).
//
//   KespSigninSendCode  "e-mails" a six-digit code (handed back to the caller, kept as the
//                       address's last code) and answers a new code token;
//   KespSignin          checks the code token, its e-mail and code, makes the account on its
//                       first sign-in and answers a new account token; the code token is spent;
//   KespGetAuth         answers the KespUser of a known account token, else Unauthenticated
//                       "Unauthorized";
//   KespDeleteSendCode  like the sign-in code, for an existing account only;
//   KespDeleteAccount   checks the deletion code and removes the account with its tokens;
//   KespGetVIPChatToken the account's chat token (one per account, made on first request);
//   A/Time              TimeO with the clock (Unix seconds).
// Every other method answers Unimplemented. Code tokens live in memory only: a restart of the
// service forgets codes that were sent and not yet used.
#pragma once

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/util/error.h"

namespace devbackend {

struct Account {
  int64_t id = 0;
  std::string email;
  std::vector<std::string> tokens;  // account tokens, oldest first
  int64_t createdAt = 0;            // Unix seconds
  std::string chatToken;            // "" until the first request
};

// Where the accounts live. Each call is one whole step: it happens entirely or not at all.
class AccountStore {
 public:
  virtual ~AccountStore() = default;
  virtual util::Result<std::optional<Account>> byEmail(const std::string& email) = 0;
  virtual util::Result<std::optional<Account>> byToken(const std::string& token) = 0;
  // Adds the account token to the address's account, making the account (created at
  // createdAt, with a new id) when there is none.
  virtual util::Status addToken(const std::string& email, const std::string& token, int64_t createdAt) = 0;
  // Removes the account with its tokens; nothing when there is none.
  virtual util::Status remove(const std::string& email) = 0;
  // The account's chat token; candidate becomes it when it has none yet.
  virtual util::Result<std::string> chatToken(int64_t accountId, const std::string& candidate) = 0;
};

class MemoryAccountStore final : public AccountStore {
 public:
  util::Result<std::optional<Account>> byEmail(const std::string& email) override;
  util::Result<std::optional<Account>> byToken(const std::string& token) override;
  util::Status addToken(const std::string& email, const std::string& token, int64_t createdAt) override;
  util::Status remove(const std::string& email) override;
  util::Result<std::string> chatToken(int64_t accountId, const std::string& candidate) override;

 private:
  std::mutex mu_;
  std::map<int64_t, Account> accounts_;     // id -> account
  std::map<std::string, int64_t> byEmail_;  // e-mail -> id
  std::map<std::string, int64_t> byToken_;  // account token -> id
  int64_t nextID_ = 1;
};

// A code that was "e-mailed".
struct MailedCode {
  std::string email;
  std::string code;
};

class AccountService {
 public:
  using Clock = std::function<int64_t()>;  // Unix seconds

  explicit AccountService(AccountStore& store) : store_(store) {}

  // Answers one call of KespA or A. A code that the call e-mails goes to *mailed.
  // A failure of the store answers Internal with its text.
  grpc::Status answer(const std::string& method, const std::string& request, std::string* reply,
                      std::optional<MailedCode>* mailed);

  // The last code e-mailed to this address (sign-in or deletion).
  std::optional<std::string> lastCode(const std::string& email) const;
  // The clock of A/Time (default: the system clock).
  void setClock(Clock clock);
  // Makes (or finds) the account of the address and issues an account token for it, as a
  // completed code sign-in would.
  util::Result<std::string> signInDirectly(const std::string& email);

 private:
  struct PendingCode {
    std::string email;
    std::string code;
    bool deletion = false;
  };

  grpc::Status answerLocked(const std::string& method, const std::string& request, std::string* reply,
                            std::optional<MailedCode>* mailed);
  std::string newCodeTokenLocked(const std::string& email, bool deletion, std::string* code);
  util::Result<std::string> issueTokenLocked(const std::string& email);

  AccountStore& store_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> lastCode_;  // e-mail -> code
  std::map<std::string, PendingCode> pending_;   // code token -> code
  std::deque<std::string> pendingOrder_;         // code tokens, oldest first (bounds pending_)
  Clock clock_;
};

// n random bytes from the system's generator, as 2n hex digits.
std::string randomHex(size_t bytes);

}  // namespace devbackend
