/*
 * Runs the account service behind a generic gRPC server and wraps every call it gets. The handler
 * records the call, waits any delay set for its method, then answers the scripted status or bytes
 * if the method has some, and otherwise passes the bytes to the service, handing any mailed code
 * to the sink. The recording, scripts, delays and sink share one mutex, while the store and the
 * service are used outside it. Stopping drops only the server; serving again reuses the saved
 * options, whose address by then names the port taken the first time.
 */
#include "tests/fakes/backend/fake_backend.h"

#include <google/protobuf/descriptor.h>

#include <thread>
#include <utility>

#include "tests/support/machine_os.h"
#include "tolvaneclient/pb/registry.h"

namespace fakes {

namespace {

// "/Service/Method" -> the schema's request type of the method, or "".
std::string requestTypeOf(const std::string& method) {
  // Needs at least "/a/b". For example, "/KespA/KespSignin" splits at the slash at index 6 into
  // service "KespA" and method "KespSignin"; a name with no second slash, or naming no known
  // service or method, gives "".
  if (method.size() < 4 || method[0] != '/') return "";
  const size_t slash = method.find('/', 1);
  if (slash == std::string::npos) return "";
  const auto* service = pb::runtime::descriptorPool().FindServiceByName(method.substr(1, slash - 1));
  if (!service) return "";
  const auto* m = service->FindMethodByName(method.substr(slash + 1));
  // This is the input type's short name, without its package, and it is the key that record looks
  // up in the runtime's type registry.
  return m ? m->input_type()->name() : "";
}

RecordedCall record(const BackendCall& call) {
  RecordedCall r{call.method, call.request, requestTypeOf(call.method), "", false};
  // decoded stays "" and decodedOk false unless the type is found and the request bytes parse as
  // that type.
  if (const auto* type = pb::runtime::findType(r.requestType)) {
    auto msg = type->make();
    if (msg->Unmarshal(call.request)) {
      r.decodedOk = true;
      r.decoded = msg->String();
    }
  }
  return r;
}

}  // namespace

util::Result<std::unique_ptr<FakeBackend>> FakeBackend::start(GenericBackend::Options options) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<FakeBackend> f(new FakeBackend());
  if (auto st = f->serve(std::move(options)); !st) return util::fail(st.error());
  return f;
}

util::Status FakeBackend::serve(GenericBackend::Options options) {
  auto server =
      GenericBackend::start(testsupport::machineOS(), options,
                            [this](const BackendCall& call, std::string* reply) { return handle(call, reply); });
  if (!server) return util::fail(server.error());
  server_ = std::move(*server);
  port_ = server_->port();
  endpoint_ = server_->endpoint();
  options_ = std::move(options);
  // Storing the resolved endpoint as the address lets serveAgain bind the same port, even when the
  // first start asked for port 0.
  options_.address = endpoint_;
  return {};
}

void FakeBackend::stopServing() { server_.reset(); }

util::Status FakeBackend::serveAgain() {
  if (server_) return {};
  return serve(options_);
}

grpc::Status FakeBackend::handle(const BackendCall& call, std::string* reply) {
  RecordedCall rec = record(call);
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(rec));
    if (auto it = delays_.find(call.method); it != delays_.end()) delay = it->second;
  }
  // The sleep happens outside the lock, so a delayed call holds up no other call. The scripts are
  // read only afterwards, so a script set during the delay still applies.
  std::this_thread::sleep_for(delay);
  CodeSink sink;
  {
    std::lock_guard lock(mu_);
    if (auto it = scripted_.find(call.method); it != scripted_.end()) {
      if (it->second.status.ok()) *reply = it->second.reply;
      return it->second.status;
    }
    // The sink is copied under the lock so that a setCodeSink made meanwhile does not change the
    // sink this call uses.
    sink = sink_;
  }
  std::optional<devbackend::MailedCode> mailed;
  grpc::Status st = service_.answer(call.method, call.request, reply, &mailed);
  if (mailed && sink) sink(mailed->email, mailed->code);
  return st;
}

std::optional<std::string> FakeBackend::lastCode(const std::string& email) const { return service_.lastCode(email); }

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

void FakeBackend::delay(const std::string& method, std::chrono::milliseconds by) {
  std::lock_guard lock(mu_);
  delays_[method] = by;
}

void FakeBackend::setClock(Clock clock) { service_.setClock(std::move(clock)); }

// The store in memory does not fail.
std::string FakeBackend::signInDirectly(const std::string& email) { return service_.signInDirectly(email).value(); }

std::optional<FakeBackend::Account> FakeBackend::accountOfToken(const std::string& token) const {
  return store_.byToken(token).value();
}

std::optional<FakeBackend::Account> FakeBackend::accountOfEmail(const std::string& email) const {
  return store_.byEmail(email).value();
}

}  // namespace fakes
