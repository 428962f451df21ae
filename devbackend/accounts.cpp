/*
 * Answers the account calls under one mutex: answer locks and answerLocked picks the branch by
 * exact method name, decodes the request, checks it against the pending code tokens and the store,
 * and marshals the reply. Code tokens and their six-digit codes stay in pending_, bounded in issue
 * order by pendingOrder_. Accounts, account tokens and chat tokens live in an AccountStore;
 * MemoryAccountStore keeps them in three maps under its own mutex. The Locked methods expect mu_
 * to be held already. Tokens are a prefix plus 32 lowercase hex digits from OpenSSL's RAND_bytes.
 */
#include "devbackend/accounts.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "pkg/util/string.h"
#include "tolvaneclient/pb/d.pb.h"

namespace devbackend {

namespace {

const char* const kUnauthorized = "Unauthorized";
// Longest e-mail address taken (the longest that mail can deliver to).
constexpr size_t kMaxEmail = 254;
// Codes sent and not yet used that are kept; the oldest go first.
constexpr size_t kMaxPending = 4096;

// Decodes the request; a request that does not decode gets the status a server gives then.
template <class M>
bool decode(const std::string& bytes, M* out, grpc::Status* st) {
  // A failed Unmarshal carries its error text into the Internal status.
  auto ok = out->Unmarshal(bytes);
  if (!ok) {
    *st = grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request: " + ok.error().text());
    return false;
  }
  return true;
}

template <class M>
grpc::Status reply(const M& m, std::string* out) {
  *out = *m.Marshal();
  return grpc::Status::OK;
}

pb::Token tokenOf(std::string text) {
  pb::Token t;
  t.Token_ = std::move(text);
  return t;
}

grpc::Status unauthorized() { return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, kUnauthorized); }
grpc::Status storeFailed(const util::Error& e) { return grpc::Status(grpc::StatusCode::INTERNAL, e.text()); }

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// n is passed on as an int, so requests must stay within int range.
void randomBytes(unsigned char* out, size_t n) {
  // The system generator does not fail once OpenSSL is up; if it ever does, nothing
  // predictable may take its place.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) std::abort();
}

}  // namespace

// randomHex(16) gives 32 hex digits, the length every code, account and chat token gets here.
std::string randomHex(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  randomBytes(raw.data(), bytes);
  return util::hexLower(raw.data(), raw.size());
}

// ---- the store in memory ----

util::Result<std::optional<Account>> MemoryAccountStore::byEmail(const std::string& email) {
  std::lock_guard lock(mu_);
  auto it = byEmail_.find(email);
  // An empty optional means no such account; callers must tell it apart from a failed Result.
  if (it == byEmail_.end()) return std::optional<Account>();
  return std::optional<Account>(accounts_.at(it->second));
}

util::Result<std::optional<Account>> MemoryAccountStore::byToken(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = byToken_.find(token);
  if (it == byToken_.end()) return std::optional<Account>();
  return std::optional<Account>(accounts_.at(it->second));
}

util::Status MemoryAccountStore::addToken(const std::string& email, const std::string& token, int64_t createdAt) {
  std::lock_guard lock(mu_);
  // A duplicate token is refused before any account is made, so the store stays unchanged.
  if (byToken_.count(token)) return util::fail(util::newError("account token already issued"));
  // The id is inserted only for a new address. For example, the first token for a@x makes account
  // 1 and moves nextID_ to 2; a later token for a@x is appended to account 1.
  auto [it, fresh] = byEmail_.try_emplace(email, nextID_);
  if (fresh) {
    Account a;
    a.id = nextID_++;
    a.email = email;
    a.createdAt = createdAt;
    accounts_[a.id] = std::move(a);
  }
  accounts_.at(it->second).tokens.push_back(token);
  byToken_[token] = it->second;
  return {};
}

util::Status MemoryAccountStore::remove(const std::string& email) {
  std::lock_guard lock(mu_);
  auto e = byEmail_.find(email);
  if (e == byEmail_.end()) return {};
  // Every token of the account leaves the token index first, so byToken can no longer find it.
  for (const auto& t : accounts_.at(e->second).tokens) byToken_.erase(t);
  accounts_.erase(e->second);
  byEmail_.erase(e);
  return {};
}

util::Result<std::string> MemoryAccountStore::chatToken(int64_t accountId, const std::string& candidate) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(accountId);
  if (it == accounts_.end()) return util::fail(util::newError("no such account"));
  // The first candidate is kept; later calls get the stored token back and their candidate is
  // dropped.
  if (it->second.chatToken.empty()) it->second.chatToken = candidate;
  return it->second.chatToken;
}

// ---- the rules ----

grpc::Status AccountService::answer(const std::string& method, const std::string& request, std::string* reply,
                                    std::optional<MailedCode>* mailed) {
  std::lock_guard lock(mu_);
  return answerLocked(method, request, reply, mailed);
}

grpc::Status AccountService::answerLocked(const std::string& method, const std::string& request, std::string* out,
                                          std::optional<MailedCode>* mailed) {
  grpc::Status st;
  if (method == "/KespA/KespSigninSendCode") {
    pb::KespSigninSendCodeI in;
    if (!decode(request, &in, &st)) return st;
    if (in.Email.empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "email is required");
    if (in.Email.size() > kMaxEmail) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "email is too long");
    std::string code;
    // newCodeTokenLocked fills code; *mailed is set only once the token exists.
    pb::Token t = tokenOf(newCodeTokenLocked(in.Email, false, &code));
    *mailed = MailedCode{in.Email, code};
    return reply(t, out);
  }
  if (method == "/KespA/KespSignin") {
    pb::KespSigninI in;
    if (!decode(request, &in, &st)) return st;
    auto it = pending_.find(in.CodeToken);
    // A code token answers only its own purpose: a deletion token is refused here, and the address
    // and code must equal the stored ones. Every mismatch gets the same error.
    if (it == pending_.end() || it->second.deletion || it->second.email != in.Email || it->second.code != in.Code)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid code");
    // The account token is issued before the code is spent, so a store failure leaves the code
    // usable for a retry.
    auto token = issueTokenLocked(in.Email);
    if (!token) return storeFailed(token.error());
    pending_.erase(it);
    return reply(tokenOf(*token), out);
  }
  if (method == "/KespA/KespGetAuth") {
    pb::Token in;
    if (!decode(request, &in, &st)) return st;
    auto a = store_.byToken(in.Token_);
    if (!a) return storeFailed(a.error());
    if (!*a) return unauthorized();
    pb::KespUser u;
    u.ID = (*a)->id;
    u.Email = (*a)->email;
    u.TokenList = (*a)->tokens;
    u.CreatedAt = (*a)->createdAt;
    // TokenListString joins the tokens with commas, e.g. "acct-a,acct-b".
    for (size_t i = 0; i < u.TokenList.size(); ++i) u.TokenListString += (i ? "," : "") + u.TokenList[i];
    return reply(u, out);
  }
  if (method == "/KespA/KespDeleteSendCode") {
    pb::KespDeleteSendCodeI in;
    if (!decode(request, &in, &st)) return st;
    auto a = store_.byEmail(in.Email);
    if (!a) return storeFailed(a.error());
    // No code is made or mailed for an unknown address.
    if (!*a) return grpc::Status(grpc::StatusCode::NOT_FOUND, "account not found");
    std::string code;
    pb::Token t = tokenOf(newCodeTokenLocked(in.Email, true, &code));
    *mailed = MailedCode{in.Email, code};
    return reply(t, out);
  }
  if (method == "/KespA/KespDeleteAccount") {
    pb::KespDeleteAccountI in;
    if (!decode(request, &in, &st)) return st;
    auto it = pending_.find(in.CodeToken);
    if (it == pending_.end() || !it->second.deletion || it->second.email != in.Email || it->second.code != in.Code)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid code");
    // As with sign-in, the code is spent only after the store succeeded.
    if (auto done = store_.remove(in.Email); !done) return storeFailed(done.error());
    pending_.erase(it);
    return reply(pb::Empty{}, out);
  }
  if (method == "/KespA/KespGetVIPChatToken") {
    pb::Token in;
    if (!decode(request, &in, &st)) return st;
    auto a = store_.byToken(in.Token_);
    if (!a) return storeFailed(a.error());
    if (!*a) return unauthorized();
    // Every call makes a new candidate, but only the account's first one is stored.
    auto chat = store_.chatToken((*a)->id, "chat-" + randomHex(16));
    if (!chat) return storeFailed(chat.error());
    return reply(tokenOf(*chat), out);
  }
  if (method == "/A/Time") {
    pb::Empty in;
    if (!decode(request, &in, &st)) return st;
    pb::TimeO t;
    // A clock given to setClock replaces the system clock; an empty one falls back to it.
    t.Time = clock_ ? clock_() : systemNow();
    return reply(t, out);
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method " + method + " not implemented");
}

std::string AccountService::newCodeTokenLocked(const std::string& email, bool deletion, std::string* code) {
  uint32_t r = 0;
  randomBytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
  *code = std::to_string(100000 + r % 900000);
  const std::string token = "code-" + randomHex(16);
  pending_[token] = {email, *code, deletion};
  pendingOrder_.push_back(token);
  // The deque also holds tokens already spent, so the bound counts issued tokens: the 4097th issue
  // drops the first, spent or not.
  while (pendingOrder_.size() > kMaxPending) {
    pending_.erase(pendingOrder_.front());  // spent ones are gone already
    pendingOrder_.pop_front();
  }
  // Only the newest code per address is kept; a deletion code overwrites a sign-in code.
  lastCode_[email] = *code;
  return token;
}

util::Result<std::string> AccountService::issueTokenLocked(const std::string& email) {
  const std::string token = "acct-" + randomHex(16);
  // createdAt matters only when the store has to make the account.
  if (auto done = store_.addToken(email, token, systemNow()); !done) return util::fail(done.error());
  return token;
}

std::optional<std::string> AccountService::lastCode(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = lastCode_.find(email);
  if (it == lastCode_.end()) return std::nullopt;
  return it->second;
}

void AccountService::setClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

// Takes mu_ like answer, so it cannot interleave with a code sign-in.
util::Result<std::string> AccountService::signInDirectly(const std::string& email) {
  std::lock_guard lock(mu_);
  return issueTokenLocked(email);
}

}  // namespace devbackend
