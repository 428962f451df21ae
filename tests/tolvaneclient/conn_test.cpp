// GRPCConn, the socket connection under it and GRPCDial, over real loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "tolvaneclient/conn.h"
#include "tolvaneclient/dial.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A loopback listener on a free port (backlog as given).
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int backlog = 16) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  int acceptOne() const { return ::accept(fd, nullptr, nullptr); }
};

// A port on which nothing listens.
int closedPort() {
  Listener l;
  return l.port;
}

// A dialed GRPCConn and the server's end of it.
struct Pair {
  Listener listener;
  std::unique_ptr<GRPCConn> conn;
  int peer = -1;
  Pair() {
    auto c = GRPCDial(std::stop_token(), listener.endpoint());
    EXPECT_TRUE(c) << c.error().text();
    if (c) conn = std::move(*c);
    peer = listener.acceptOne();
  }
  ~Pair() { ::close(peer); }
  SocketConn& socket() { return static_cast<SocketConn&>(*conn->Conn); }
};

// Forwards to a real connection; can be told to refuse deadline changes.
class RefusingDeadlines final : public Conn {
 public:
  explicit RefusingDeadlines(std::unique_ptr<Conn> inner) : inner_(std::move(inner)) {}
  std::atomic<bool> refuse{false};
  std::atomic<int> writes{0};
  IOResult Read(std::span<char> b) override { return inner_->Read(b); }
  IOResult Write(std::span<const char> b) override {
    ++writes;
    return inner_->Write(b);
  }
  util::Status Close() override { return inner_->Close(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  std::string RemoteAddr() const override { return inner_->RemoteAddr(); }
  util::Status SetDeadline(Deadline t) override { return inner_->SetDeadline(t); }
  util::Status SetReadDeadline(Deadline t) override {
    if (refuse) return util::fail(refused);
    return inner_->SetReadDeadline(t);
  }
  util::Status SetWriteDeadline(Deadline t) override { return inner_->SetWriteDeadline(t); }
  const util::Error refused = util::newError("deadline refused");

 private:
  std::unique_ptr<Conn> inner_;
};

TEST(GRPCConn, ZeroByteWriteSetsNoDeadline) {
  Pair p;
  ASSERT_TRUE(p.conn);
  IOResult r = p.conn->Write({});
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(p.socket().readDeadline(), noDeadline);
}

TEST(GRPCConn, WriteArmsTheReadDeadlineSixteenSecondsAheadAndReadWithDataClearsIt) {
  Pair p;
  ASSERT_TRUE(p.conn);
  auto before = Clock::now();
  IOResult w = p.conn->Write(std::span<const char>("x", 1));
  auto after = Clock::now();
  ASSERT_FALSE(w.err) << w.err.text();
  EXPECT_EQ(w.n, 1u);
  EXPECT_GE(p.socket().readDeadline(), before + 16s);
  EXPECT_LE(p.socket().readDeadline(), after + 16s);
  char got = 0;
  ASSERT_EQ(::recv(p.peer, &got, 1, 0), 1);
  EXPECT_EQ(got, 'x');

  ASSERT_EQ(::send(p.peer, "yz", 2, 0), 2);
  char buf[8];
  IOResult r = p.conn->Read(buf);
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_GE(r.n, 1u);
  EXPECT_EQ(buf[0], 'y');
  EXPECT_EQ(p.socket().readDeadline(), noDeadline);
}

TEST(GRPCConn, FailedReadReturnsZeroAndTheError) {
  {
    Pair p;  // the peer closes
    ASSERT_TRUE(p.conn);
    ASSERT_EQ(::send(p.peer, "abc", 3, 0), 3);
    ::shutdown(p.peer, SHUT_WR);
    char buf[8];
    IOResult r = p.conn->Read(buf);
    EXPECT_EQ(r.n, 3u);
    r = p.conn->Read(buf);
    EXPECT_EQ(r.n, 0u);
    EXPECT_TRUE(util::is(r.err, ErrEOF)) << r.err.text();
  }
  {
    Pair p;  // the read deadline passes
    ASSERT_TRUE(p.conn);
    ASSERT_TRUE(p.conn->SetReadDeadline(Clock::now() + 100ms));
    char buf[8];
    IOResult r = p.conn->Read(buf);
    EXPECT_EQ(r.n, 0u);
    ASSERT_TRUE(util::is(r.err, ErrDeadlineExceeded)) << r.err.text();
    EXPECT_EQ(r.err.text(), "read tcp " + p.conn->LocalAddr() + "->" + p.conn->RemoteAddr() + ": i/o timeout");
  }
}

TEST(GRPCConn, AFailingDeadlineStopsWriteBeforeWritingAndFailsRead) {
  Pair p;
  ASSERT_TRUE(p.conn);
  auto inner = std::make_unique<RefusingDeadlines>(std::move(p.conn->Conn));
  RefusingDeadlines* spy = inner.get();
  GRPCConn conn(std::move(inner));
  spy->refuse = true;

  IOResult w = conn.Write(std::span<const char>("x", 1));
  EXPECT_EQ(w.n, 0u);
  EXPECT_TRUE(util::is(w.err, spy->refused));
  EXPECT_EQ(spy->writes.load(), 0);

  ASSERT_EQ(::send(p.peer, "data", 4, 0), 4);
  char buf[8];
  IOResult r = conn.Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(util::is(r.err, spy->refused));
}

TEST(GRPCConn, OtherOperationsGoStraightToTheConnection) {
  Pair p;
  ASSERT_TRUE(p.conn);
  EXPECT_EQ(p.conn->LocalAddr(), p.conn->Conn->LocalAddr());
  EXPECT_EQ(p.conn->RemoteAddr(), p.listener.endpoint());
  auto t = Clock::now() + 1h;
  ASSERT_TRUE(p.conn->SetDeadline(t));
  EXPECT_EQ(p.socket().readDeadline(), t);
  EXPECT_EQ(p.socket().writeDeadline(), t);
  ASSERT_TRUE(p.conn->SetWriteDeadline(noDeadline));
  EXPECT_EQ(p.socket().writeDeadline(), noDeadline);
  ASSERT_TRUE(p.conn->Close());
  auto again = p.conn->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(util::is(again.error(), ErrClosed));
  EXPECT_TRUE(util::is(p.conn->Write(std::span<const char>("x", 1)).err, ErrClosed));
}

TEST(SocketConn, ADeadlineSetWhileAReadWaitsTakesEffectAtOnce) {
  Pair p;
  ASSERT_TRUE(p.conn);
  auto read = std::async(std::launch::async, [&] {
    char buf[8];
    return p.conn->Read(buf);
  });
  std::this_thread::sleep_for(100ms);
  auto set = Clock::now();
  ASSERT_TRUE(p.conn->SetReadDeadline(set + 100ms));
  ASSERT_EQ(read.wait_for(3s), std::future_status::ready) << "the waiting read missed the deadline";
  IOResult r = read.get();
  EXPECT_TRUE(util::is(r.err, ErrDeadlineExceeded)) << r.err.text();
  EXPECT_GE(Clock::now(), set + 100ms);
}

TEST(SocketConn, CloseEndsAWaitingRead) {
  Pair p;
  ASSERT_TRUE(p.conn);
  auto read = std::async(std::launch::async, [&] {
    char buf[8];
    return p.conn->Read(buf);
  });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(p.conn->Close());
  ASSERT_EQ(read.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(util::is(read.get().err, ErrClosed));
}

TEST(SocketConn, WriteMovesLargeBuffersWhole) {
  Pair p;
  ASSERT_TRUE(p.conn);
  std::string big(4 << 20, 'q');
  big[12345] = 'r';
  auto reader = std::async(std::launch::async, [&] {
    std::string got;
    char buf[65536];
    while (got.size() < big.size()) {
      ssize_t n = ::recv(p.peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  });
  IOResult w = p.conn->Write(big);
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.n, big.size());
  EXPECT_EQ(reader.get(), big);
}

TEST(GRPCDial, Failures) {
  int port = closedPort();
  struct Case {
    std::string address, text;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port),
       "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused"},
      {"localhost:443", "dial tcp localhost:443: missing port or not a literal address"},
      {"127.0.0.1", "dial tcp 127.0.0.1: missing port or not a literal address"},
      {"[::1]443", "dial tcp [::1]443: missing port or not a literal address"},
      {"::1:443", "dial tcp ::1:443: missing port or not a literal address"},
  };
  for (const auto& c : cases) {
    auto r = GRPCDial(std::stop_token(), c.address);
    ASSERT_FALSE(r) << c.address;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(GRPCDial, ReachesIPv6Loopback) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string endpoint = "[::1]:" + std::to_string(ntohs(a.sin6_port));
  auto c = GRPCDial(std::stop_token(), endpoint);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->RemoteAddr(), endpoint);
  ::close(fd);
}

// A listener whose accept queue is full drops further handshakes, so a connect hangs.
struct HangingEndpoint {
  Listener listener{0};
  std::vector<int> fillers;
  HangingEndpoint() {
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(listener.port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~HangingEndpoint() {
    for (int fd : fillers) ::close(fd);
  }
};

TEST(GRPCDial, GivesUpAfterFiveSecondsAndStopsWhenCancelled) {
  HangingEndpoint hang;
  {
    auto start = Clock::now();
    auto r = GRPCDial(std::stop_token(), hang.listener.endpoint());
    auto took = Clock::now() - start;
    if (r) GTEST_SKIP() << "this kernel completes connects beyond the accept queue";
    EXPECT_TRUE(util::is(r.error(), ErrDeadlineExceeded)) << r.error().text();
    EXPECT_GE(took, 4900ms);
  }
  {
    std::stop_source stop;
    auto dial = std::async(std::launch::async, [&] { return GRPCDial(stop.get_token(), hang.listener.endpoint()); });
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
    ASSERT_EQ(dial.wait_for(2s), std::future_status::ready);
    auto r = dial.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "dial tcp " + hang.listener.endpoint() + ": operation was canceled");
  }
}

}  // namespace
}  // namespace tolvane
