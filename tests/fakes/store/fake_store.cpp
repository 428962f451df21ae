/*
 * Runs a loopback HTTPS server that records each request and answers it from responders a test
 * scripts. The handler turns a request into a RecordedRequest with record(), appends it to the
 * log, shows it to the observer, and has answer() pick the next queued responder for its endpoint
 * or else the fallback; send() writes the resulting Answer, streaming file bodies with optional
 * cut or corruption. The log, queues, fallback and observer are guarded by mu_, while responders
 * and the observer run outside it. Use a store only after start() succeeds; the destructor stops
 * the server and joins its thread.
 */
#include "tests/fakes/store/fake_store.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fakes {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' is a space, %XX a byte; a broken escape stays as it is.
std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A multimap keeps every value of a repeated name; empty pairs are skipped and a name without '='
// gets an empty value, so "a=1&&b" gives a="1" and b="".
std::multimap<std::string, std::string> parseQuery(std::string_view query) {
  std::multimap<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
      out.emplace(formDecode(pair), "");
    else
      out.emplace(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Items without '=' are skipped, and since emplace never overwrites, the first of two same-named
// cookies wins: "a=1; flag; a=2" keeps a="1".
void parseCookies(std::string_view header, std::map<std::string, std::string>& out) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view item = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = item.find('=');
    if (item.empty() || eq == std::string_view::npos) continue;
    out.emplace(std::string(trim(item.substr(0, eq))), std::string(trim(item.substr(eq + 1))));
  }
}

// The server library files the peer's and its own address among the request headers.
bool isServerPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  std::string_view target = req.target;
  size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  r.endpoint = classify(r.method, r.path);
  r.params = parseQuery(r.query);
  for (const auto& [k, v] : req.headers) {
    if (isServerPseudoHeader(k)) continue;
    r.headers.emplace_back(k, v);
    if (strcasecmp(k.c_str(), "Cookie") == 0) parseCookies(v, r.cookies);
  }
  r.host = r.header("Host");
  r.body = req.body;
  // A body that does not parse as a property list keeps its parse error in plistError and leaves
  // plist default, so form bodies are still recorded.
  if (!r.body.empty()) {
    auto parsed = Plist::parse(r.body);
    if (parsed)
      r.plist = std::move(*parsed);
    else
      r.plistError = parsed.error().text();
  }
  return r;
}

// Serves the answer's file with its length announced, reading it piece by piece; with the
// answer's package faults, a cut body or one changed byte.
bool streamFile(const std::string& path, std::int64_t cutAfter, std::int64_t corruptAt, httplib::Response& res) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  off_t size = ::lseek(fd, 0, SEEK_END);
  // A negative size is an error reported by returning false with errno set; an empty file gets an
  // empty body instead.
  if (size <= 0) {
    ::close(fd);
    if (size < 0) return false;
    res.set_content("", "application/octet-stream");  // an empty file needs no provider
    return true;
  }
  // The descriptor is shared by every copy of the provider and closed when the last copy is
  // destroyed.
  auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [file, cutAfter, corruptAt](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[1 << 16];
        size_t want = std::min(length, sizeof buf);
        // With cutAfter 100, a first call at offset 0 reads only 100 bytes; the next call starts
        // at offset 100 and returns false.
        if (cutAfter >= 0) {
          if (static_cast<std::int64_t>(offset) >= cutAfter) return false;  // drop the connection
          want = std::min<size_t>(want, static_cast<size_t>(cutAfter) - offset);
        }
        ssize_t n;
        do {
          // pread needs no shared file position; a read interrupted by a signal is retried.
          n = ::pread(*file, buf, want, static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;  // read error or file shrank: drop the connection
        // The byte is located within this piece: with corruptAt 70000 and a piece at offset 65536,
        // buf[4464] is inverted.
        if (corruptAt >= static_cast<std::int64_t>(offset) && corruptAt < static_cast<std::int64_t>(offset) + n)
          buf[corruptAt - static_cast<std::int64_t>(offset)] ^= static_cast<char>(0xff);
        return sink.write(buf, static_cast<size_t>(n));
      });
  return true;
}

void send(const Answer& a, httplib::Response& res) {
  res.status = a.status;
  // Headers are added first, so a file that cannot be opened still sends them, with status 500 and
  // a text naming the path and errno.
  for (const auto& [k, v] : a.headers) res.headers.emplace(k, v);
  if (!a.filePath.empty()) {
    if (!streamFile(a.filePath, a.cutAfter, a.corruptAt, res)) {
      res.status = 500;
      res.set_content("fake store: cannot open package file " + a.filePath + ": " + std::strerror(errno) + "\n",
                      "text/plain; charset=utf-8");
    }
    return;
  }
  res.set_content(a.body, a.contentType);
}

}  // namespace

util::Result<std::unique_ptr<FakeStore>> FakeStore::start(FakeStoreOptions options) {
  if (options.address != "127.0.0.1" && options.address != "::1")
    return util::fail(util::errorf("fake store serves on loopback only, not %q", options.address));
  std::unique_ptr<FakeStore> store(new FakeStore());
  store->server_ = std::make_unique<httplib::SSLServer>(options.certPath.c_str(), options.keyPath.c_str());
  if (!store->server_->is_valid())
    return util::fail(
        util::errorf("fake store: cannot use certificate %q with key %q", options.certPath, options.keyPath));
  FakeStore* self = store.get();
  // The raw pointer stays valid because the destructor stops the server and joins the listening
  // thread before the store is freed.
  auto handler = [self](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = record(req);
    std::function<void(const RecordedRequest&)> observer;
    {
      std::lock_guard lock(self->mu_);
      // The request is logged before its answer exists, so it appears in requests() even when
      // nothing was scripted; the observer is copied and called after the lock is released.
      self->log_.push_back(r);
      observer = self->observer_;
    }
    if (observer) observer(r);
    send(self->answer(r), res);
  };
  // Every path of these six methods reaches the handler; answer() sorts out unknown paths and
  // methods.
  store->server_->Get(".*", handler);
  store->server_->Post(".*", handler);
  store->server_->Put(".*", handler);
  store->server_->Delete(".*", handler);
  store->server_->Patch(".*", handler);
  store->server_->Options(".*", handler);

  // cpp-httplib's default socket options set SO_REUSEPORT, with which a second server binds a port
  // that another is listening on, and the kernel then deals the connections out between the two: a
  // client of one store lands on the other (wrong certificate, or a reset when that one stops). The
  // port must be this store's alone; SO_REUSEADDR still lets a restart bind over TIME_WAIT.
  store->server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A kept-alive connection holds its worker until this time-out, and stop() waits for the
  // workers: with the default 5 s, every test that stops a store waited 5 s.
  store->server_->set_keep_alive_timeout(1);
  // Port 0 lets the system choose, and bind_to_any_port returns that port or a negative value; a
  // fixed port that cannot be bound becomes -1.
  int port = options.port == 0 ? store->server_->bind_to_any_port(options.address)
                               : (store->server_->bind_to_port(options.address, options.port) ? options.port : -1);
  if (port <= 0)
    return util::fail(util::errorf("fake store: cannot listen on %s port %d", options.address, options.port));
  store->port_ = port;
  store->thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  // stop() only reaches a server whose accept loop runs, so wait for it before handing it out.
  for (int i = 0; i < 10000 && !store->server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!store->server_->is_running()) return util::fail(util::newError("fake store: the server did not start"));
  return store;
}

FakeStore::~FakeStore() { stop(); }

void FakeStore::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeStore::url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void FakeStore::enqueue(Endpoint endpoint, Answer answer) {
  enqueue(endpoint, Responder([a = std::move(answer)](const RecordedRequest&) { return a; }));
}

void FakeStore::enqueue(Endpoint endpoint, Responder responder) {
  std::lock_guard lock(mu_);
  queues_[endpoint].push_back(std::move(responder));
}

void FakeStore::setFallback(Responder responder) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(responder);
}

void FakeStore::setObserver(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

// find, unlike operator[], creates no queue for an endpoint never scripted and gives 0.
std::size_t FakeStore::pending(Endpoint endpoint) const {
  std::lock_guard lock(mu_);
  auto it = queues_.find(endpoint);
  return it == queues_.end() ? 0 : it->second.size();
}

std::vector<RecordedRequest> FakeStore::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<RecordedRequest> FakeStore::requests(Endpoint endpoint) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

// The fallback and the observer survive a reset; only the log and the queued responders are
// cleared.
void FakeStore::reset() {
  std::lock_guard lock(mu_);
  log_.clear();
  queues_.clear();
}

Answer FakeStore::answer(const RecordedRequest& r) {
  if (r.endpoint == Endpoint::Unknown) {
    // A path known under GET or POST but reached with another method gets 405; any other unknown
    // request gets 404.
    bool knownPath = classify("GET", r.path) != Endpoint::Unknown || classify("POST", r.path) != Endpoint::Unknown;
    if (knownPath) return textAnswer(405, "fake store: method " + r.method + " not allowed on " + r.path + "\n");
    return textAnswer(404, "fake store: no endpoint at " + r.method + " " + r.path + "\n");
  }
  Responder responder;
  {
    std::lock_guard lock(mu_);
    // Queued responders are used first in, first out, each once; the fallback is copied rather
    // than moved, so it keeps serving every later request.
    auto& queue = queues_[r.endpoint];
    if (!queue.empty()) {
      responder = std::move(queue.front());
      queue.pop_front();
    } else {
      responder = fallback_;
    }
  }
  if (!responder)
    return textAnswer(500, std::string("fake store: no answer scripted for ") + endpointName(r.endpoint) + " (" +
                               r.method + " " + r.path + ")\n");
  // The responder runs outside the lock, so it may call the store's locked methods such as
  // enqueue.
  return responder(r);
}

}  // namespace fakes
