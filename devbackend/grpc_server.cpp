/*
 * Hosts a gRPC server on a loopback address with mutual TLS that hands every call, whatever its
 * method, to one handler as raw bytes. start checks the address and that its port is free, reads
 * the client root, key and certificate, then builds the server around the generic callback
 * Service. Each call gets a Reactor that reads one request message, counts it, runs the handler
 * and writes its reply or its failed status. The destructor shuts the server down. The free
 * helpers parse flag arguments into Options and block the stop signals.
 */
#include "devbackend/grpc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <vector>

namespace devbackend {

// The directory is fixed when the program is built; name is appended after a slash.
std::string devPkiPath(const std::string& name) { return std::string(WENDLECROFT_BACKEND_DEV_PKI_DIR) + "/" + name; }

util::Result<std::string> readWholeFile(util::OperatingSystem& os, const std::string& path) {
  auto file = os.OpenFile(path, O_RDONLY, 0);
  // An open failure and a read failure both end in the same "cannot read" error naming the path.
  auto text = file ? util::readToEnd(**file) : util::fail(file.error());
  if (!text) return util::fail(util::newError("cannot read " + path));
  return text;
}

std::string bytesOf(const grpc::ByteBuffer& buf) {
  std::vector<grpc::Slice> slices;
  std::string out;
  // A buffer that cannot be dumped yields an empty string, which the handler receives as an empty
  // request.
  if (!buf.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

grpc::ByteBuffer bufferOf(const std::string& bytes) {
  grpc::Slice slice(bytes);
  return grpc::ByteBuffer(&slice, 1);
}

// Reads one request, answers it through the handler.
class GenericServer::Service final : public grpc::CallbackGenericService {
 public:
  Service(GenericServer::Handler handler, std::atomic<int>* calls) : handler_(std::move(handler)), calls_(calls) {}

 private:
  class Reactor final : public grpc::ServerGenericBidiReactor {
   public:
    // The read starts as soon as the reactor exists, and no other read is started, so each call
    // reads exactly one request message.
    Reactor(Service* service, grpc::GenericCallbackServerContext* ctx) : service_(service), ctx_(ctx) {
      StartRead(&request_);
    }
    void OnReadDone(bool ok) override {
      if (!ok) {
        // The stream ended before any message arrived.
        Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
        return;
      }
      // Counts every call whose request arrived, including calls the handler then fails.
      service_->calls_->fetch_add(1);
      Call call{ctx_->method(), ctx_->host(), bytesOf(request_)};
      std::string reply;
      // The handler runs synchronously inside this callback.
      grpc::Status st = service_->handler_(call, &reply);
      if (!st.ok()) {
        Finish(st);
        return;
      }
      reply_ = bufferOf(reply);
      // reply_ is a member so the buffer stays alive for the asynchronous write.
      StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }
    // OnDone is the last callback of a call, so the reactor frees itself here to match the new in
    // CreateReactor.
    void OnDone() override { delete this; }

   private:
    Service* service_;
    grpc::GenericCallbackServerContext* ctx_;
    grpc::ByteBuffer request_, reply_;
  };

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(this, ctx);
  }

  GenericServer::Handler handler_;
  std::atomic<int>* calls_;
};

const util::Error kAddressInUse = util::newError("address in use");

namespace {

// Whether another socket listens on the loopback port: a bind of our own is refused. The
// bind reuses the address as gRPC's does, so that connections of an earlier server that
// linger in TIME_WAIT do not count.
bool portInUse(bool v6, int port) {
  // If no socket can be made, the port counts as free and the listen is left to gRPC.
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a4{};
  sockaddr_in6 a6{};
  a4.sin_family = AF_INET;
  a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a4.sin_port = htons(static_cast<uint16_t>(port));
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = a4.sin_port;
  const int r = v6 ? ::bind(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6)
                   : ::bind(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4);
  // Only EADDRINUSE counts as taken; any other bind failure answers false.
  const bool inUse = r != 0 && errno == EADDRINUSE;
  ::close(fd);
  return inUse;
}

}  // namespace

util::Result<std::unique_ptr<GenericServer>> GenericServer::start(util::OperatingSystem& os, Options options,
                                                                  Handler handler) {
  const std::string& a = options.address;
  if (a.rfind("127.0.0.1:", 0) != 0 && a.rfind("[::1]:", 0) != 0)
    return util::fail(util::newError("not a loopback address: " + a));
  // Asked before gRPC tries: its own failure to bind is a long diagnostic on standard error.
  const std::string_view portText = std::string_view(a).substr(a.rfind(':') + 1);
  int port = 0;
  // Text that does not parse leaves port at 0, which skips the check below.
  std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // A leading '[' marks the IPv6 form, so the check binds the same family gRPC will.
  if (port > 0 && port <= 65535 && portInUse(a[0] == '[', port))
    return util::fail(util::Error::make(a + " is in use by another program", kAddressInUse));
  std::unique_ptr<GenericServer> b(new GenericServer());
  b->service_ = std::make_unique<Service>(std::move(handler), &b->calls_);

  // A client must present a certificate that verifies against the client root file.
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  auto root = readWholeFile(os, options.clientRootFile);
  if (!root) return util::fail(root.error());
  auto key = readWholeFile(os, options.keyFile);
  if (!key) return util::fail(key.error());
  auto cert = readWholeFile(os, options.certFile);
  if (!cert) return util::fail(cert.error());
  tls.pem_root_certs = std::move(*root);
  tls.pem_key_cert_pairs.push_back({std::move(*key), std::move(*cert)});
  grpc::ServerBuilder builder;
  // gRPC listens with SO_REUSEPORT by default: a second server on a port that one already listens
  // on would start too, and the kernel would deal the connections out between the two (the test
  // build's fixed backend port). Off, the second one fails to listen.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // gRPC writes the bound port into port_ during BuildAndStart; it stays 0 when binding failed.
  builder.AddListeningPort(a, grpc::SslServerCredentials(tls), &b->port_);
  builder.RegisterCallbackGenericService(b->service_.get());
  b->server_ = builder.BuildAndStart();
  if (!b->server_ || b->port_ == 0) return util::fail(util::newError("cannot listen on " + a));
  b->endpoint_ = a.substr(0, a.rfind(':')) + ":" + std::to_string(b->port_);
  return b;
}

GenericServer::~GenericServer() {
  if (server_) {
    // Calls still running get up to 2 s, then they are cancelled; Wait blocks until the server has
    // finished.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
    server_->Wait();
  }
}

// Each argument must be one of names followed by its value. A repeated flag keeps its last value,
// so "--port 1 --port 2" gives "2".
util::Result<std::map<std::string, std::string>> flagValues(int argc, char** argv, const std::set<std::string>& names) {
  std::map<std::string, std::string> values;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!names.count(arg)) return util::fail(util::newError("unknown argument " + arg));
    if (i + 1 >= argc) return util::fail(util::newError("missing value for " + arg));
    values[arg] = argv[++i];
  }
  return values;
}

util::Result<GenericServer::Options> listenOptions(const std::string& address, const std::string& port,
                                                   const std::string& pki) {
  if (address != "127.0.0.1" && address != "::1")
    return util::fail(util::newError("the address must be 127.0.0.1 or ::1"));
  // The digit and length checks run first, so stoi never sees text it would reject; "65536" passes
  // the length check and fails the bound.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535)
    return util::fail(util::newError("bad port " + port));
  GenericServer::Options options;
  options.address = (address == "::1" ? "[::1]:" : "127.0.0.1:") + port;
  // With an empty pki the three file paths keep their Options defaults.
  if (!pki.empty()) {
    options.certFile = pki + "/server.pem";
    options.keyFile = pki + "/server-key.pem";
    options.clientRootFile = pki + "/orlenth_ca.pem";
  }
  return options;
}

sigset_t blockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The mask applies to the calling thread and to threads it creates later, so SIGTERM and SIGINT
  // stay pending until taken from the returned set, e.g. by sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

}  // namespace devbackend
