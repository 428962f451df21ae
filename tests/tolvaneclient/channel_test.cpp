// The backend channel end to end on loopback: mutual TLS, endpoint order, waiting for a
// connection, the call deadline, retries, the read deadline against a silent peer and for a
// slow one, and the relay's reach.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "tests/fakes/backend/generic_backend.h"
#include "tests/support/loopback.h"
#include "tests/support/machine_os.h"
#include "tests/tolvaneclient/tcp_proxy.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/pb/call.h"
#include "tolvaneclient/relay.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using fakes::GenericBackend;
using testing_proxy::TcpProxy;
using Clock = std::chrono::steady_clock;

const std::string serverName = "backend.wendlecroft.test";

// The three built-in files from the development PKI, any of them replaced by another file.
FileReader pkiFiles(std::map<std::string_view, std::string> replace = {}) {
  std::map<std::string_view, std::string> use = {
      {RootCertFile, "orlenth_ca.pem"},
      {ClientKeyFile, "orlenth_client_cert_key.pem"},
      {ClientCertFile, "orlenth_client_cert.pem"},
  };
  for (auto& [k, v] : replace) use[k] = v;
  return [use](std::string_view name) -> util::Result<std::string> { return fakes::readBackendPki(use.at(name)); };
}

class Channel : public ::testing::Test {
 protected:
  static std::shared_ptr<grpc::Channel> open(std::vector<std::string> endpoints, const FileReader& files = pkiFiles()) {
    std::vector<ResolverAddress> list;
    for (auto& e : endpoints) list.push_back({e, serverName});
    auto c = GetGRPCClient(files, {.serverName = serverName}, list);
    EXPECT_TRUE(c) << c.error().text();
    return c ? c->channel : nullptr;
  }

  static std::unique_ptr<GenericBackend> start(GenericBackend::Handler h, std::string address = "127.0.0.1:0") {
    GenericBackend::Options o;
    o.address = std::move(address);
    auto b = GenericBackend::start(testsupport::machineOS(), o, std::move(h));
    EXPECT_TRUE(b) << b.error().text();
    return b ? std::move(*b) : nullptr;
  }

  static grpc::Status echo(const fakes::BackendCall& call, std::string* reply) {
    *reply = "echo:" + call.request;
    return grpc::Status::OK;
  }

  static int closedPort() { return testsupport::closedLoopbackPort(); }
};

TEST_F(Channel, CallSucceedsOverMutualTls) {
  std::mutex mu;
  fakes::BackendCall seen;
  auto backend = start([&](const fakes::BackendCall& call, std::string* reply) {
    std::lock_guard lock(mu);
    seen = call;
    return echo(call, reply);
  });
  ASSERT_TRUE(backend);
  auto ch = open({backend->endpoint()});
  ASSERT_TRUE(ch);
  std::string request(
      "\x0a\x03"
      "abc\x00\xff",
      7);
  auto r = fakes::callRaw(ch, "/A/Time", request, 20s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:" + request);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "/A/Time");
  EXPECT_EQ(seen.host, serverName);
  EXPECT_EQ(seen.request, request);
}

TEST_F(Channel, CallSucceedsOverIPv6) {
  auto probe = GenericBackend::start(testsupport::machineOS(), {.address = "[::1]:0"}, echo);
  if (!probe) GTEST_SKIP() << "no IPv6 loopback here: " << probe.error().text();
  auto ch = open({(*probe)->endpoint()});
  auto r = fakes::callRaw(ch, "/KespA/KespGetAuth", "t", 20s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:t");
}

TEST_F(Channel, VerificationFailuresNeverReachTheService) {
  struct Case {
    const char* name;
    std::map<std::string_view, std::string> files;
    std::string serverName;
    bool ok;
  } cases[] = {
      {"matching setup", {}, serverName, true},
      {"root of another CA", {{RootCertFile, "other-ca.pem"}}, serverName, false},
      {"another server name", {}, "other.wendlecroft.test", false},
      {"client certificate of another CA",
       {{ClientCertFile, "other-client.pem"}, {ClientKeyFile, "other-client-key.pem"}},
       serverName,
       false},
  };
  for (const auto& c : cases) {
    auto backend = start(echo);
    ASSERT_TRUE(backend);
    TcpProxy proxy("127.0.0.1:" + std::to_string(backend->port()));
    auto client = GetGRPCClient(pkiFiles(c.files), {.serverName = c.serverName},
                                std::vector<ResolverAddress>{{proxy.endpoint(), c.serverName}});
    ASSERT_TRUE(client) << c.name << ": " << client.error().text();
    auto r = fakes::callRaw(client->channel, "/A/Time", "x", c.ok ? 20s : 3s);
    EXPECT_EQ(r.status.ok(), c.ok) << c.name << ": " << r.status.error_message();
    EXPECT_EQ(backend->calls(), c.ok ? 1 : 0) << c.name;
    EXPECT_GE(proxy.connections(), 1) << c.name << ": the channel did not even try";
  }
}

TEST_F(Channel, EndpointsAreTriedInOrder) {
  auto first = start(echo);
  auto second = start([](const fakes::BackendCall&, std::string* reply) {
    *reply = "second";
    return grpc::Status::OK;
  });
  ASSERT_TRUE(first && second);
  {
    auto ch = open({first->endpoint(), second->endpoint()});
    auto r = fakes::callRaw(ch, "/A/Time", "1", 20s);
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    EXPECT_EQ(first->calls(), 1);
    EXPECT_EQ(second->calls(), 0);
  }
  {
    auto ch = open({"127.0.0.1:" + std::to_string(closedPort()), second->endpoint()});
    auto r = fakes::callRaw(ch, "/A/Time", "2", 20s);
    ASSERT_TRUE(r.status.ok()) << r.status.error_message();
    EXPECT_EQ(r.reply, "second");
  }
}

TEST_F(Channel, WithNoEndpointsACallWaits) {
  auto ch = open({});
  ASSERT_TRUE(ch);
  auto r = fakes::callRaw(ch, "/A/Time", "", 1500ms);
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << r.status.error_message();
}

TEST_F(Channel, ACallMadeWhileTheServerIsDownWaitsForIt) {
  int port = closedPort();
  auto ch = open({"127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(ch);
  auto call = std::async(std::launch::async, [&] { return fakes::callRaw(ch, "/A/Time", "w", 30s); });
  EXPECT_EQ(call.wait_for(1500ms), std::future_status::timeout) << "the call did not wait";
  auto backend = start(echo, "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(backend);
  auto r = call.get();
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:w");
}

// After a long outage, while a call waited through it, the channel's reconnect back-off has
// grown: with gRPC's own maximum (120 s) the next attempt after the backend is back can be
// half a minute away. The back-off is capped at a few seconds, so a call made after the
// backend listens again reaches it within 6 s of that moment.
TEST_F(Channel, AfterALongOutageTheNextCallReachesTheBackendSoon) {
  auto backend = start(echo);
  ASSERT_TRUE(backend);
  const std::string address = backend->endpoint();
  auto ch = open({address});
  ASSERT_TRUE(fakes::callRaw(ch, "/A/Time", "before", 20s).status.ok());

  backend.reset();
  const auto down = Clock::now();
  // A call that waits through the outage keeps the channel trying to connect all along.
  auto waiting = std::async(std::launch::async, [&] { return fakes::callRaw(ch, "/A/Time", "waited", 120s); });
  std::this_thread::sleep_for(60s);
  ASSERT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "the call did not wait for the backend";

  backend = start(echo, address);
  ASSERT_TRUE(backend);
  const auto back = Clock::now();
  auto r = fakes::callRaw(ch, "/A/Time", "after", 30s);
  const auto reached = Clock::now() - back;
  RecordProperty("call_after_backend_listened_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(reached).count()));
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:after");
  EXPECT_LT(reached, 6s) << "the call after the outage took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(reached).count()
                         << " ms after the backend listened again (down for "
                         << std::chrono::duration_cast<std::chrono::seconds>(back - down).count() << " s)";
  auto w = waiting.get();
  ASSERT_TRUE(w.status.ok()) << w.status.error_message();
  EXPECT_EQ(w.reply, "echo:waited");
}

TEST_F(Channel, UnavailableIsRetriedUnderThePolicy) {
  std::atomic<int> failuresLeft{0};
  std::atomic<grpc::StatusCode> failWith{grpc::StatusCode::UNAVAILABLE};
  auto backend = start([&](const fakes::BackendCall& call, std::string* reply) {
    if (failuresLeft.fetch_sub(1) > 0) return grpc::Status(failWith.load(), "try later");
    return echo(call, reply);
  });
  ASSERT_TRUE(backend);
  auto ch = open({backend->endpoint()});

  // Two failures, then an answer: three attempts, success.
  failuresLeft = 2;
  auto r = fakes::callRaw(ch, "/A/Time", "r", 60s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(backend->calls(), 3);

  // Other codes are not retried.
  failuresLeft = 1;
  failWith = grpc::StatusCode::INTERNAL;
  r = fakes::callRaw(ch, "/A/Time", "r", 60s);
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(backend->calls(), 4);

  // Always unavailable, on a channel with a full throttle bucket (10): five attempts in
  // all, the last failure is the call's.
  auto fresh = open({backend->endpoint()});
  failWith = grpc::StatusCode::UNAVAILABLE;
  failuresLeft = 1000;
  r = fakes::callRaw(fresh, "/A/Time", "r", 60s);
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(r.status.error_message(), "try later");
  EXPECT_EQ(backend->calls(), 9);

  // Five failed attempts and one success later, a call that meets one UNAVAILABLE is still
  // retried. (With retry throttling the bucket would stand at half now, and this transport
  // gives no token back for a success: the call would fail at once, as would every later one.)
  failuresLeft = 0;
  r = fakes::callRaw(fresh, "/A/Time", "ok", 60s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(backend->calls(), 10);
  failuresLeft = 1;
  r = fakes::callRaw(fresh, "/A/Time", "again", 60s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:again");
  EXPECT_EQ(backend->calls(), 12);
}

TEST_F(Channel, ACallWithoutADeadlineOfItsOwnGetsTheCallTimeout) {
  // No endpoint ever answers: the call waits for a connection until its deadline and fails as
  // the transport reports it.
  auto ch = open({"127.0.0.1:" + std::to_string(closedPort())});
  ASSERT_TRUE(ch);
  auto started = Clock::now();
  auto call = std::async(std::launch::async, [&] {
    return pb::runtime::unaryCall(ch, nullptr, "/A/Time", "d", grpc::StubOptions(), 1500ms);
  });
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready) << "the call had no deadline";
  auto took = Clock::now() - started;
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
  EXPECT_GE(took, 1500ms);
  // A context that brings its own deadline keeps it.
  grpc::ClientContext own;
  own.set_deadline(std::chrono::system_clock::now() + 300ms);
  started = Clock::now();
  r = pb::runtime::unaryCall(ch, &own, "/A/Time", "d", grpc::StubOptions(), 20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(pb::rpcStatusOf(r.error())->code, grpc::StatusCode::DEADLINE_EXCEEDED);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(Channel, ASlowHandlerRunsOnceAndItsAnswerArrives) {
  auto backend = start([](const fakes::BackendCall& call, std::string* reply) {
    std::this_thread::sleep_for(8s);
    return echo(call, reply);
  });
  ASSERT_TRUE(backend);
  TcpProxy proxy("127.0.0.1:" + std::to_string(backend->port()));
  auto ch = open({proxy.endpoint()});
  auto r = fakes::callRaw(ch, "/KespA/KespSigninSendCode", "slow", 30s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:slow");
  EXPECT_EQ(backend->calls(), 1);
  EXPECT_EQ(proxy.connections(), 1) << "the live connection was dropped";
  EXPECT_TRUE(proxy.open(0));
}

// A peer that accepts and then never sends a byte: the connection is dropped well within
// 20 s of the client's first write, and the call ends at its deadline.
TEST_F(Channel, APeerThatNeverSendsIsDroppedAndTheCallEnds) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lfd, 8), 0);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  // Reads what comes and notes when the first bytes came and when the client hung up.
  std::promise<std::pair<Clock::time_point, Clock::time_point>> seen;
  std::thread peer([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    std::optional<Clock::time_point> first;
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
      if (!first) first = Clock::now();
    seen.set_value({first.value_or(Clock::now()), Clock::now()});
    ::close(c);
  });
  auto ch = open({"127.0.0.1:" + std::to_string(ntohs(a.sin_port))});
  auto start = Clock::now();
  auto call = std::async(std::launch::async,
                         [&] { return pb::runtime::unaryCall(ch, nullptr, "/A/Time", "f", grpc::StubOptions(), 19s); });
  auto times = seen.get_future();
  ASSERT_EQ(times.wait_for(20s), std::future_status::ready) << "the frozen connection stayed";
  auto [firstWrite, hangUp] = times.get();
  EXPECT_LT(hangUp - firstWrite, 20s);
  EXPECT_GE(hangUp - firstWrite, 15s) << "dropped before the read time-out";
  ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
  auto r = call.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "rpc error: code = DeadlineExceeded desc = Deadline Exceeded");
  EXPECT_LT(Clock::now() - start, 21s);
  ch.reset();
  ::shutdown(lfd, SHUT_RDWR);
  ::close(lfd);
  peer.join();
}

TEST_F(Channel, AFrozenPeerIsDroppedAfterAWriteButAnIdleOneStays) {
  auto backend = start(echo);
  ASSERT_TRUE(backend);
  TcpProxy proxy("127.0.0.1:" + std::to_string(backend->port()));
  auto ch = open({proxy.endpoint()});
  ASSERT_TRUE(ch);

  auto r = fakes::callRaw(ch, "/A/Time", "1", 20s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  ASSERT_EQ(proxy.connections(), 1);

  // Silent while the client writes nothing: the connection stays. (First let the
  // exchange after the call settle: a ping that the client sent with the answer's arrival
  // must get its acknowledgement through before the peer falls silent.)
  std::this_thread::sleep_for(1s);
  proxy.freezeExisting();
  std::this_thread::sleep_for(7s);
  EXPECT_TRUE(proxy.open(0)) << "an idle connection was dropped";
  EXPECT_EQ(proxy.connections(), 1);

  // A call on the frozen connection: dropped within 20 s of the write (the keepalive ping
  // goes unanswered, or the read deadline passes), then done on a new connection.
  auto start = Clock::now();
  r = fakes::callRaw(ch, "/A/Time", "2", 30s);
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.reply, "echo:2");
  ASSERT_FALSE(proxy.open(0));
  auto droppedAfter = *proxy.clientClosedAt(0) - start;
  EXPECT_GE(droppedAfter, 4500ms);
  EXPECT_LT(droppedAfter, 20s);
  EXPECT_EQ(proxy.connections(), 2);
  EXPECT_TRUE(proxy.open(1));
}

TEST_F(Channel, DroppingTheChannelEndsItsConnections) {
  auto backend = start(echo);
  ASSERT_TRUE(backend);
  TcpProxy proxy("127.0.0.1:" + std::to_string(backend->port()));
  {
    auto ch = open({proxy.endpoint()});
    ASSERT_TRUE(fakes::callRaw(ch, "/A/Time", "1", 20s).status.ok());
    proxy.freezeExisting();
  }
  for (int i = 0; i < 100 && proxy.open(0); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(proxy.open(0));
}

// ---- the relay's local endpoint ----

int connectUnix(const Relay& relay, RelayEndpoint kind) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  socklen_t len;
  const std::string& name = relay.localName();
  if (kind == RelayEndpoint::Abstract) {
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(sizeof(a.sun_family) + 1 + name.size());
  } else {
    std::memcpy(a.sun_path, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct CountingListener {
  int fd = -1, port = 0;
  std::atomic<int> accepted{0};
  std::thread t;
  CountingListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    t = std::thread([this] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
        ++accepted;
        ::close(c);
      }
    });
  }
  ~CountingListener() {
    ::shutdown(fd, SHUT_RDWR);
    t.join();
    ::close(fd);
  }
};

TEST(Relay, BothEndpointKindsRelayForThisUser) {
  for (RelayEndpoint kind : {RelayEndpoint::Abstract, RelayEndpoint::Directory}) {
    CountingListener backend;
    std::string dir;
    {
      auto relay = Relay::start({"127.0.0.1:" + std::to_string(backend.port)}, kind);
      ASSERT_TRUE(relay) << relay.error().text();
      if (kind == RelayEndpoint::Directory) {
        EXPECT_EQ((*relay)->target(), "unix:" + (*relay)->localName());
        dir = (*relay)->localName().substr(0, (*relay)->localName().rfind('/'));
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      } else {
        EXPECT_EQ((*relay)->target(), "unix-abstract:" + (*relay)->localName());
      }
      int fd = connectUnix(**relay, kind);
      ASSERT_GE(fd, 0);
      char b;
      EXPECT_EQ(::read(fd, &b, 1), 0);  // the listener closes at once; so does the relay
      ::close(fd);
      EXPECT_EQ(backend.accepted.load(), 1);
    }
    if (kind == RelayEndpoint::Directory) {
      struct stat st {};
      EXPECT_NE(::stat(dir.c_str(), &st), 0) << "the folder was left behind";
    }
  }
}

TEST(Relay, AnotherUserCannotReachTheBackend) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  CountingListener backend;
  auto relay = Relay::start({"127.0.0.1:" + std::to_string(backend.port)}, RelayEndpoint::Abstract);
  ASSERT_TRUE(relay);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = connectUnix(**relay, RelayEndpoint::Abstract);
    if (fd < 0) ::_exit(0);  // not even connected
    char b;
    ::_exit(::read(fd, &b, 1) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(backend.accepted.load(), 0);
}

}  // namespace
}  // namespace tolvane
