#include "tests/fakes/backend/generic_backend.h"

#include <grpcpp/generic/generic_stub.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fakes {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string toString(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer toBuffer(const std::string& s) {
  grpc::Slice slice(s);
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

std::string backendPkiPath(const std::string& name) {
  return std::string(WENDLECROFT_BACKEND_DEV_PKI_DIR) + "/" + name;
}

std::string readBackendPki(const std::string& name) { return readFile(backendPkiPath(name)); }

// Reads one request, answers it through the handler.
class GenericBackend::Service final : public grpc::CallbackGenericService {
 public:
  Service(GenericBackend::Handler handler, std::atomic<int>* calls) : handler_(std::move(handler)), calls_(calls) {}

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    Reactor(Service* service, grpc::GenericCallbackServerContext* ctx)
        : service_(service), ctx_(ctx) {
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) {
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      service_->calls_->fetch_add(1);
      BackendCall call{ctx_->method(), ctx_->host(), toString(request_)};
      std::string reply;
      grpc::Status st = service_->handler_(call, &reply);
      if (!st.ok()) {
        Finish(st);
        return;
      }
      reply_ = toBuffer(reply);
      StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }
    void OnDone() override { delete this; }

   private:
    Service* service_;
    grpc::GenericCallbackServerContext* ctx_;
    grpc::ByteBuffer request_, reply_;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(this, ctx);
  }

  GenericBackend::Handler handler_;
  std::atomic<int>* calls_;
};

util::Result<std::unique_ptr<GenericBackend>> GenericBackend::start(Options options,
                                                                    Handler handler) {
  std::unique_ptr<GenericBackend> b(new GenericBackend());
  b->service_ = std::make_unique<Service>(std::move(handler), &b->calls_);

  grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  try {
    tls.pem_root_certs = readFile(options.clientRootFile);
    tls.pem_key_cert_pairs.push_back({readFile(options.keyFile), readFile(options.certFile)});
  } catch (const std::exception& e) {
    return util::fail(util::newError(e.what()));
  }
  grpc::ServerBuilder builder;
  // gRPC listens with SO_REUSEPORT by default: a second server on a port that one already listens
  // on would start too, and the kernel would deal the connections out between the two (the test
  // build's fixed backend port). Off, the second one fails to listen.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(options.address, grpc::SslServerCredentials(tls), &b->port_);
  builder.RegisterCallbackGenericService(b->service_.get());
  b->server_ = builder.BuildAndStart();
  if (!b->server_ || b->port_ == 0)
    return util::fail(util::newError("cannot listen on " + options.address));
  std::string host = options.address.substr(0, options.address.rfind(':'));
  b->endpoint_ = host + ":" + std::to_string(b->port_);
  return b;
}

GenericBackend::~GenericBackend() {
  if (server_) {
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
  }
}

RawReply callRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                 const std::string& request, std::chrono::milliseconds timeout) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  grpc::ByteBuffer req = toBuffer(request), resp;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &req, &resp,
                 [&done](grpc::Status st) { done.set_value(std::move(st)); });
  grpc::Status st = done.get_future().get();
  return {st, st.ok() ? toString(resp) : std::string()};
}

}  // namespace fakes
