/*
 * Listens on a local Unix socket and, for each connection from this user, runs a Session thread
 * that dials the endpoints in order and copies bytes both ways. Relay::start fills the State,
 * binds and listens, makes the wake pipe and only then starts acceptLoop. The destructor writes to
 * the pipe to end acceptLoop and joins it, then stops, closes and joins every session. Until that
 * join, only the accept thread touches the session list.
 */
#include "tolvaneclient/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <thread>

#include "pkg/util/operatingsystem.h"
#include "tolvaneclient/conn.h"
#include "tolvaneclient/dial.h"

namespace tolvane {

namespace {

// Compares the peer's user id with this process's effective one; a failed query counts as another
// user.
bool peerIsThisUser(int fd) {
#ifdef SO_PEERCRED
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
#else
  uid_t uid;
  gid_t gid;
  if (getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == geteuid();
#endif
}

// Moves bytes from one side to the other until either fails; then ends both.
void pump(Conn& from, Conn& to) {
  char buf[32 * 1024];
  for (;;) {
    IOResult r = from.Read(buf);
    if (r.err) break;
    // Only the r.n bytes just read are written. Closing both sides on exit makes the other
    // direction's blocked read fail, so both pumps end.
    if (to.Write(std::span<const char>(buf, r.n)).err) break;
  }
  (void)from.Close();
  (void)to.Close();
}

}  // namespace

// One relayed connection. Not file-local: Relay::State, a member of a class every source can
// name, holds them.
struct Session {
  std::unique_ptr<SocketConn> local;
  std::mutex mu;
  std::unique_ptr<Conn> remote;  // set once the backend answered
  std::atomic<bool> done{false};
  std::jthread thread;

  // A stop request between tries ends the search. With no endpoint reached, the local side is
  // closed and done set, so reap can join this thread.
  void run(std::stop_token stop, const std::vector<std::string>& endpoints) {
    std::unique_ptr<Conn> conn;
    for (const auto& endpoint : endpoints) {
      if (stop.stop_requested()) break;
      auto dialed = GRPCDial(stop, endpoint);
      if (dialed) {
        conn = std::move(*dialed);
        break;
      }
    }
    if (!conn) {
      (void)local->Close();
      done = true;
      return;
    }
    Conn* backend;
    {
      // Setting remote under mu lets closeAll see either no backend or a complete one. A stop
      // requested before the lock would miss this conn, so it is closed here instead.
      std::lock_guard lock(mu);
      remote = std::move(conn);
      backend = remote.get();
      if (stop.stop_requested()) (void)remote->Close();
    }
    // down captures by reference; it is joined before run returns, so backend and local stay alive
    // for it.
    std::thread down([&] { pump(*backend, *local); });
    pump(*local, *backend);
    down.join();
    // Set only after both pumps have ended, so reap's join returns at once.
    done = true;
  }

  void closeAll() {
    (void)local->Close();
    std::lock_guard lock(mu);
    if (remote) (void)remote->Close();
  }
};

struct Relay::State {
  std::vector<std::string> endpoints;
  RelayEndpoint kind;
  int listenFd = -1;
  int wake[2] = {-1, -1};
  std::string name, dir, target;
  std::list<std::unique_ptr<Session>> sessions;  // touched by the accept thread only
  std::jthread acceptThread;

  // Early returns in start also land here. rmdir needs the folder empty, so the socket file is
  // unlinked first.
  ~State() {
    if (listenFd >= 0) ::close(listenFd);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    if (kind == RelayEndpoint::Directory && !dir.empty()) {
      ::unlink(name.c_str());
      ::rmdir(dir.c_str());
    }
  }

  // Runs before each new session, so finished sessions do not pile up.
  void reap() {
    for (auto it = sessions.begin(); it != sessions.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = sessions.erase(it);
      } else {
        ++it;
      }
    }
  }

  void acceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The destructor's byte on the wake pipe ends the loop before any further accept.
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      int fd = ::accept(listenFd, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of resources: let the channel's reconnect back-off come round again.
          pollfd w{wake[0], POLLIN, 0};
          // Waits up to 100 ms, and a wake byte in that time ends the loop.
          if (::poll(&w, 1, 100) > 0) return;
        }
        continue;
      }
      if (!peerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      reap();
      auto local = SocketConn::adopt(fd, "unix");
      if (!local) continue;
      auto s = std::make_unique<Session>();
      s->local = std::move(*local);
      Session* raw = s.get();
      // The Session is owned by sessions and the State outlives every session thread, since the
      // destructor joins them all.
      s->thread = std::jthread([raw, this](std::stop_token st) { raw->run(st, endpoints); });
      sessions.push_back(std::move(s));
    }
  }
};

util::Result<std::shared_ptr<Relay>> Relay::start(std::vector<std::string> endpoints, RelayEndpoint kind) {
  auto st = std::make_unique<State>();
  st->endpoints = std::move(endpoints);
  st->kind = kind;
  auto fail = [](const util::Error& cause) {
    return util::fail(util::errorf("failed to start the backend relay: %w", cause));
  };

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t addrLen = 0;
  // sun_path[0] stays zero from addr{}, and the length carries no terminator. For example, a
  // 30-byte name with a 2-byte sun_family gives 2 + 1 + 30 = 33.
  if (kind == RelayEndpoint::Abstract) {
#ifdef __linux__
    std::random_device rd;
    st->name = util::sprintf("wendlecroft-relay-%d-%x%x", static_cast<int>(getpid()), rd(), rd());
    // The transport addresses an abstract name with exactly this length.
    std::memcpy(addr.sun_path + 1, st->name.data(), st->name.size());
    addrLen = static_cast<socklen_t>(sizeof(addr.sun_family) + 1 + st->name.size());
    st->target = "unix-abstract:" + st->name;
#else
    return fail(util::newError("abstract Unix sockets are not available"));
#endif
  } else {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path. mkdtemp replaces the Xs and creates the
    // folder with mode 0700.
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/wendlecroft-XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail(util::pathError("mkdtemp", "", errno));
    st->dir = pattern;
    st->name = st->dir + "/relay.sock";
    // sun_path must also hold the terminating zero byte, which addrLen counts.
    if (st->name.size() >= sizeof(addr.sun_path)) return fail(util::newError("socket path too long: " + st->name));
    std::memcpy(addr.sun_path, st->name.data(), st->name.size());
    addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + st->name.size() + 1);
    st->target = "unix:" + st->name;
  }

  st->listenFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (st->listenFd < 0) return fail(util::pathError("socket", "", errno));
  fcntl(st->listenFd, F_SETFD, FD_CLOEXEC);
  if (::bind(st->listenFd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0)
    return fail(util::pathError("bind", "", errno));
  if (::listen(st->listenFd, 16) != 0) return fail(util::pathError("listen", "", errno));
  // acceptLoop polls wake[0]; the destructor writes wake[1].
  if (::pipe(st->wake) != 0) return fail(util::pathError("pipe", "", errno));
  for (int fd : st->wake) fcntl(fd, F_SETFD, FD_CLOEXEC);

  State* raw = st.get();
  // Started last, so every descriptor the loop uses is already set.
  st->acceptThread = std::jthread([raw] { raw->acceptLoop(); });
  return std::shared_ptr<Relay>(new Relay(std::move(st)));
}

Relay::Relay(std::unique_ptr<State> state) : state_(std::move(state)) {}

Relay::~Relay() {
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wake[1], &b, 1);
  state_->acceptThread.join();
  for (auto& s : state_->sessions) {
    // Stop comes first so a session still dialing gives up; the closes make blocked pump reads
    // fail.
    s->thread.request_stop();
    s->closeAll();
  }
  // A second pass, so every session is told to stop before any is waited on.
  for (auto& s : state_->sessions) s->thread.join();
  state_->sessions.clear();
}

const std::string& Relay::target() const { return state_->target; }
const std::string& Relay::localName() const { return state_->name; }
const std::vector<std::string>& Relay::endpoints() const { return state_->endpoints; }

}  // namespace tolvane
