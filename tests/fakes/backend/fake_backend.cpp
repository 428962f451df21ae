#include "tests/fakes/backend/fake_backend.h"

#include <google/protobuf/descriptor.h>

#include <chrono>
#include <random>
#include <utility>

#include "tolvaneclient/pb/d.pb.h"
#include "tolvaneclient/pb/registry.h"

namespace fakes {

namespace {

const char* const kUnauthorized = "Unauthorized";

// "/Service/Method" -> the schema's request type of the method, or "".
std::string requestTypeOf(const std::string& method) {
  if (method.size() < 4 || method[0] != '/') return "";
  const size_t slash = method.find('/', 1);
  if (slash == std::string::npos) return "";
  const auto* service = pb::runtime::descriptorPool().FindServiceByName(method.substr(1, slash - 1));
  if (!service) return "";
  const auto* m = service->FindMethodByName(method.substr(slash + 1));
  return m ? m->input_type()->name() : "";
}

RecordedCall record(const BackendCall& call) {
  RecordedCall r{call.method, call.request, requestTypeOf(call.method), "", false};
  if (const auto* type = pb::runtime::findType(r.requestType)) {
    auto msg = type->make();
    if (msg->Unmarshal(call.request)) {
      r.decodedOk = true;
      r.decoded = msg->String();
    }
  }
  return r;
}

// Decodes the request; a request that does not decode gets the status a server gives then.
template <class M>
bool decode(const std::string& bytes, M* out, grpc::Status* st) {
  auto ok = out->Unmarshal(bytes);
  if (!ok) {
    *st = grpc::Status(grpc::StatusCode::INTERNAL,
                       "grpc: error unmarshalling request: " + ok.error().text());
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

}  // namespace

util::Result<std::unique_ptr<FakeBackend>> FakeBackend::start(GenericBackend::Options options) {
  std::unique_ptr<FakeBackend> f(new FakeBackend());
  FakeBackend* self = f.get();
  auto server = GenericBackend::start(std::move(options), [self](const BackendCall& call, std::string* reply) {
    return self->handle(call, reply);
  });
  if (!server) return util::fail(server.error());
  f->server_ = std::move(*server);
  return f;
}

grpc::Status FakeBackend::handle(const BackendCall& call, std::string* reply) {
  RecordedCall rec = record(call);
  std::optional<std::pair<std::string, std::string>> mailed;
  CodeSink sink;
  grpc::Status st;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(rec));
    if (auto it = scripted_.find(call.method); it != scripted_.end()) {
      if (it->second.status.ok()) *reply = it->second.reply;
      return it->second.status;
    }
    st = answerLocked(call.method, call.request, reply, &mailed);
    sink = sink_;
  }
  if (mailed && sink) sink(mailed->first, mailed->second);
  return st;
}

grpc::Status FakeBackend::answerLocked(const std::string& method, const std::string& request, std::string* out,
                                       std::optional<std::pair<std::string, std::string>>* mailed) {
  grpc::Status st;
  if (method == "/KespA/KespSigninSendCode") {
    pb::KespSigninSendCodeI in;
    if (!decode(request, &in, &st)) return st;
    if (in.Email.empty()) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "email is required");
    std::string code;
    pb::Token t = tokenOf(newCodeTokenLocked(in.Email, false, &code));
    *mailed = {in.Email, code};
    return reply(t, out);
  }
  if (method == "/KespA/KespSignin") {
    pb::KespSigninI in;
    if (!decode(request, &in, &st)) return st;
    auto it = pending_.find(in.CodeToken);
    if (it == pending_.end() || it->second.deletion || it->second.email != in.Email || it->second.code != in.Code)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid code");
    pending_.erase(it);
    return reply(tokenOf(issueTokenLocked(in.Email)), out);
  }
  if (method == "/KespA/KespGetAuth") {
    pb::Token in;
    if (!decode(request, &in, &st)) return st;
    auto it = byToken_.find(in.Token_);
    if (it == byToken_.end()) return unauthorized();
    const Account& a = accounts_.at(it->second);
    pb::KespUser u;
    u.ID = a.id;
    u.Email = a.email;
    u.TokenList = a.tokens;
    u.CreatedAt = a.createdAt;
    for (size_t i = 0; i < a.tokens.size(); ++i) u.TokenListString += (i ? "," : "") + a.tokens[i];
    return reply(u, out);
  }
  if (method == "/KespA/KespDeleteSendCode") {
    pb::KespDeleteSendCodeI in;
    if (!decode(request, &in, &st)) return st;
    if (!byEmail_.count(in.Email)) return grpc::Status(grpc::StatusCode::NOT_FOUND, "account not found");
    std::string code;
    pb::Token t = tokenOf(newCodeTokenLocked(in.Email, true, &code));
    *mailed = {in.Email, code};
    return reply(t, out);
  }
  if (method == "/KespA/KespDeleteAccount") {
    pb::KespDeleteAccountI in;
    if (!decode(request, &in, &st)) return st;
    auto it = pending_.find(in.CodeToken);
    if (it == pending_.end() || !it->second.deletion || it->second.email != in.Email || it->second.code != in.Code)
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid code");
    pending_.erase(it);
    if (auto e = byEmail_.find(in.Email); e != byEmail_.end()) {
      for (const auto& t : accounts_.at(e->second).tokens) byToken_.erase(t);
      accounts_.erase(e->second);
      byEmail_.erase(e);
    }
    return reply(pb::Empty{}, out);
  }
  if (method == "/KespA/KespGetVIPChatToken") {
    pb::Token in;
    if (!decode(request, &in, &st)) return st;
    auto it = byToken_.find(in.Token_);
    if (it == byToken_.end()) return unauthorized();
    Account& a = accounts_.at(it->second);
    if (a.chatToken.empty()) a.chatToken = "chat-" + randomHex(12);
    return reply(tokenOf(a.chatToken), out);
  }
  if (method == "/A/Time") {
    pb::Empty in;
    if (!decode(request, &in, &st)) return st;
    pb::TimeO t;
    t.Time = clock_ ? clock_()
                               : std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    return reply(t, out);
  }
  return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "method " + method + " not implemented");
}

std::string FakeBackend::randomHex(size_t bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned v = static_cast<unsigned>(rng() & 0xFF);
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out + std::to_string(++counter_);  // unique even if the generator repeats
}

std::string FakeBackend::newCodeTokenLocked(const std::string& email, bool deletion, std::string* code) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  *code = std::to_string(100000 + rng() % 900000);
  const std::string token = "code-" + randomHex(12);
  pending_[token] = {email, *code, deletion};
  lastCode_[email] = *code;
  return token;
}

std::string FakeBackend::issueTokenLocked(const std::string& email) {
  auto [it, fresh] = byEmail_.try_emplace(email, nextID_);
  if (fresh) {
    Account a;
    a.id = nextID_++;
    a.email = email;
    a.createdAt = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    accounts_[a.id] = std::move(a);
  }
  const std::string token = "acct-" + randomHex(16);
  accounts_.at(it->second).tokens.push_back(token);
  byToken_[token] = it->second;
  return token;
}

std::optional<std::string> FakeBackend::lastCode(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = lastCode_.find(email);
  if (it == lastCode_.end()) return std::nullopt;
  return it->second;
}

void FakeBackend::setCodeSink(CodeSink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

std::vector<RecordedCall> FakeBackend::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeBackend::clearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void FakeBackend::script(const std::string& method, ScriptedAnswer answer) {
  std::lock_guard lock(mu_);
  scripted_[method] = std::move(answer);
}

void FakeBackend::unscript(const std::string& method) {
  std::lock_guard lock(mu_);
  scripted_.erase(method);
}

void FakeBackend::setClock(Clock clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

std::string FakeBackend::signInDirectly(const std::string& email) {
  std::lock_guard lock(mu_);
  return issueTokenLocked(email);
}

std::optional<FakeBackend::Account> FakeBackend::accountOfToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = byToken_.find(token);
  if (it == byToken_.end()) return std::nullopt;
  return accounts_.at(it->second);
}

std::optional<FakeBackend::Account> FakeBackend::accountOfEmail(const std::string& email) const {
  std::lock_guard lock(mu_);
  auto it = byEmail_.find(email);
  if (it == byEmail_.end()) return std::nullopt;
  return accounts_.at(it->second);
}

}  // namespace fakes
