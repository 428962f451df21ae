#include "pkg/http/cookiejar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpsl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/http/header.h"
#include "pkg/http/plist.h"

namespace http {

const util::Error ErrNotCookieFile = util::newError("not a cookie file");

namespace {

using Clock = std::chrono::system_clock;

int64_t micros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* c = psl_latest(nullptr);
    return c ? c : psl_builtin();
  }();
  return ctx;
}

bool isIp(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

struct Entry {
  std::string name, value, domain, path;
  bool hostOnly = true, secure = false, httpOnly = false, persistent = false;
  int64_t expires = 0;  // persistent only
  int64_t created = 0, lastAccess = 0, updated = 0;
  uint64_t seq = 0;     // creation order within this process, breaks ties
  bool deleted = false;  // kept until the next save so that the file's copy is dropped too
  bool synced = false;   // unchanged since it was read from or written to the file

  std::string key() const { return domain + ";" + path + ";" + name; }
  bool expired(int64_t now) const { return deleted || (persistent && expires <= now); }
};

std::string defaultPath(const std::string& urlPath) {
  if (urlPath.empty() || urlPath[0] != '/') return "/";
  auto slash = urlPath.rfind('/');
  if (slash == 0) return "/";
  return urlPath.substr(0, slash);
}

bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isIp(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatch(const std::string& reqPath, const std::string& cookiePath) {
  if (reqPath == cookiePath) return true;
  if (!reqPath.starts_with(cookiePath)) return false;
  return cookiePath.back() == '/' || reqPath[cookiePath.size()] == '/';
}

nlohmann::json toJson(const Entry& e) {
  return {{"name", e.name},         {"value", e.value},       {"domain", e.domain},
          {"path", e.path},         {"hostOnly", e.hostOnly}, {"secure", e.secure},
          {"httpOnly", e.httpOnly}, {"expires", e.expires},   {"created", e.created},
          {"lastAccess", e.lastAccess}, {"updated", e.updated}};
}

util::Result<Entry> fromJson(const nlohmann::json& j) {
  if (!j.is_object()) return util::fail(util::newError("a cookie is not an object"));
  Entry e;
  try {
    e.name = j.at("name").get<std::string>();
    e.value = j.at("value").get<std::string>();
    e.domain = j.at("domain").get<std::string>();
    e.path = j.at("path").get<std::string>();
    e.hostOnly = j.at("hostOnly").get<bool>();
    e.secure = j.at("secure").get<bool>();
    e.httpOnly = j.at("httpOnly").get<bool>();
    e.expires = j.at("expires").get<int64_t>();
    e.created = j.at("created").get<int64_t>();
    e.lastAccess = j.at("lastAccess").get<int64_t>();
    e.updated = j.at("updated").get<int64_t>();
  } catch (const nlohmann::json::exception& ex) {
    return util::fail(util::errorf("bad cookie entry: %s", std::string(ex.what())));
  }
  if (e.name.empty() || e.domain.empty() || e.path.empty())
    return util::fail(util::newError("bad cookie entry: empty name, domain or path"));
  e.persistent = true;
  e.synced = true;
  return e;
}

// Reads the file: a missing file is empty; anything else that goes wrong is an error.
util::Result<std::map<std::string, Entry>> readFile(const std::string& path) {
  std::map<std::string, Entry> out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return util::fail(util::errorf("cannot load cookies: cannot open %q: %s", path, std::strerror(errno)));
  }
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return util::fail(util::errorf("cannot load cookies: cannot read %q: %s", path, std::strerror(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("cookies") || !doc["cookies"].is_array())
    return util::fail(util::Error::make(util::sprintf("cannot load cookies: %q is not a cookie file", path),
                                        ErrNotCookieFile));
  for (const auto& j : doc["cookies"]) {
    auto e = fromJson(j);
    if (!e)
      return util::fail(util::Error::make(util::sprintf("cannot load cookies: %q: %s", path, e.error().text()),
                                          ErrNotCookieFile));
    out[e->key()] = std::move(*e);
  }
  return out;
}

util::Status writeFileAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return util::fail(util::errorf("cannot create %q: %s", tmp, std::strerror(errno)));
  auto failWith = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return util::fail(util::errorf("cannot %s %q: %s", std::string(what), tmp, std::strerror(err)));
  };
  if (::fchmod(fd, 0600) != 0) return failWith("set the mode of");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failWith("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return util::fail(util::errorf("cannot write %q: %s", tmp, std::strerror(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return util::fail(util::errorf("cannot replace %q: %s", path, std::strerror(err)));
  }
  return {};
}

class PersistentCookieJar : public CookieJar {
 public:
  PersistentCookieJar(std::string path, CookieJarOptions options, std::map<std::string, Entry> entries)
      : path_(std::move(path)), options_(std::move(options)), entries_(std::move(entries)) {
    if (!options_.now) options_.now = [] { return Clock::now(); };
  }

  std::vector<Cookie> Cookies(const std::string& url) override {
    auto u = parseUrl(url);
    if (!u || (u->scheme != "http" && u->scheme != "https")) return {};
    std::lock_guard l(mu_);
    int64_t now = micros(options_.now());
    std::vector<Entry*> hits;
    for (auto& [k, e] : entries_) {
      if (e.expired(now)) continue;
      if (e.hostOnly ? u->host != e.domain : !domainMatch(u->host, e.domain)) continue;
      if (!pathMatch(u->path, e.path)) continue;
      if (e.secure && u->scheme != "https") continue;
      hits.push_back(&e);
    }
    std::sort(hits.begin(), hits.end(), [](const Entry* a, const Entry* b) {
      if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
      if (a->created != b->created) return a->created < b->created;
      return a->seq < b->seq;
    });
    std::vector<Cookie> out;
    for (auto* e : hits) {
      e->lastAccess = now;
      Cookie c;
      c.Name = e->name;
      c.Value = e->value;
      out.push_back(std::move(c));
    }
    return out;
  }

  void SetCookies(const std::string& url, const std::vector<Cookie>& cookies) override {
    auto u = parseUrl(url);
    if (!u || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return;
    std::lock_guard l(mu_);
    int64_t now = micros(options_.now());
    for (const auto& c : cookies) {
      // Only text the file can hold is kept (parseSetCookie already drops the rest).
      if (!validUtf8(c.Name) || !validUtf8(c.Value) || !validUtf8(c.Path) || !validUtf8(c.Domain)) continue;
      Entry e;
      e.name = c.Name;
      e.value = c.Value;
      e.secure = c.Secure;
      e.httpOnly = c.HttpOnly;
      e.path = !c.Path.empty() && c.Path[0] == '/' ? c.Path : defaultPath(u->path);
      if (c.Domain.empty()) {
        e.domain = u->host;
        e.hostOnly = true;
      } else {
        std::string d = toLower(c.Domain);
        if (psl_is_public_suffix(publicSuffixes(), d.c_str())) {
          if (d != u->host) continue;
          e.domain = d;
          e.hostOnly = true;
        } else if (!domainMatch(u->host, d)) {
          continue;
        } else {
          e.domain = d;
          e.hostOnly = isIp(u->host);
        }
      }
      bool remove = false;
      if (c.MaxAge) {
        if (*c.MaxAge <= 0) {
          remove = true;
        } else {
          // Past the latest time the clock can hold, the expiry is that time (RFC 6265 5.2.2).
          const int64_t latest = micros(Clock::time_point::max());
          e.persistent = true;
          e.expires = *c.MaxAge >= (latest - now) / 1000000 ? latest : now + *c.MaxAge * 1000000;
        }
      } else if (c.Expires) {
        e.persistent = true;
        e.expires = micros(*c.Expires);
        if (e.expires <= now) remove = true;
      }
      e.created = e.lastAccess = e.updated = now;
      e.seq = ++seq_;
      auto key = e.key();
      auto it = entries_.find(key);
      if (remove) {
        // A tombstone, so that the copy in the file goes too when the jar is saved.
        e.deleted = true;
        e.persistent = true;
        e.expires = now;
        if (it != entries_.end()) it->second = e;
        else entries_.emplace(key, e);
        continue;
      }
      if (it != entries_.end()) {
        if (!it->second.deleted) e.created = it->second.created, e.seq = it->second.seq;
        it->second = e;
      } else {
        entries_.emplace(key, e);
      }
    }
  }

  util::Status Save() override {
    std::lock_guard l(mu_);
    auto lock = CookieFileLock::acquire(path_, options_.lockTimeout);
    if (!lock) return util::fail(lock.error());
    auto file = readFile(path_);
    if (!file) return util::fail(file.error());
    int64_t now = micros(options_.now());
    // The later change of each cookie wins. A cookie that only this jar knows is kept when
    // it is new or changed here; one that came from the file and has gone from it since was
    // removed by another writer.
    std::map<std::string, Entry> merged = std::move(*file);
    for (const auto& [k, e] : entries_) {
      auto it = merged.find(k);
      if (it == merged.end()) {
        if (!(e.synced && e.persistent)) merged[k] = e;
      } else if (e.updated >= it->second.updated) {
        it->second = e;
      }
    }
    std::string text;
    std::map<std::string, Entry> live;
    try {
      nlohmann::json list = nlohmann::json::array();
      for (auto& [k, e] : merged) {
        if (e.expired(now)) continue;
        if (e.persistent) list.push_back(toJson(e));
        live.emplace(k, e);
      }
      nlohmann::json doc = {{"cookies", std::move(list)}};
      text = doc.dump(1) + "\n";
    } catch (const nlohmann::json::exception& ex) {
      return util::fail(util::errorf("cannot save cookies: %s", std::string(ex.what())));
    }
    if (auto w = writeFileAtomically(path_, text); !w) return w;
    for (auto& [k, e] : live) e.synced = e.persistent;
    entries_ = std::move(live);
    return {};
  }

 private:
  std::string path_;
  CookieJarOptions options_;
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  uint64_t seq_ = 0;
};

}  // namespace

util::Result<std::unique_ptr<CookieFileLock>> CookieFileLock::acquire(const std::string& path,
                                                                      std::chrono::milliseconds timeout) {
  // An flock on the lock file: the kernel drops it when its holder dies, so a file that a
  // crash left behind locks nothing. The holder removes the file while it still holds the
  // lock; a waiter that then gets the lock on the removed file opens the path again.
  std::string lockPath = path + ".lock";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return util::fail(util::errorf("cannot create lock file %q: %s", lockPath, std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held {}, named {};
      if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return std::unique_ptr<CookieFileLock>(new CookieFileLock(lockPath, fd));
      ::close(fd);
      continue;
    }
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR)
      return util::fail(util::errorf("cannot lock %q: %s", lockPath, std::strerror(err)));
    if (std::chrono::steady_clock::now() >= deadline)
      return util::fail(util::newError("file locked for too long; giving up"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CookieFileLock::~CookieFileLock() {
  ::unlink(lockPath_.c_str());
  ::close(fd_);
}

util::Result<std::shared_ptr<CookieJar>> openCookieJar(const std::string& path, CookieJarOptions options) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT)
    return std::shared_ptr<CookieJar>(std::make_shared<PersistentCookieJar>(path, std::move(options),
                                                                            std::map<std::string, Entry>{}));
  auto lock = CookieFileLock::acquire(path, options.lockTimeout);
  if (!lock) return util::fail(lock.error());
  auto entries = readFile(path);
  if (!entries) return util::fail(entries.error());
  return std::shared_ptr<CookieJar>(std::make_shared<PersistentCookieJar>(path, std::move(options), std::move(*entries)));
}

}  // namespace http
