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
#include <thread>

#include "pkg/http/cookie_file.h"
#include "pkg/http/header.h"
#include "pkg/plist/plist.h"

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

class PersistentCookieJar : public CookieJar {
 public:
  PersistentCookieJar(std::string path, CookieJarOptions options, CookieEntries entries)
      : path_(std::move(path)), options_(std::move(options)), entries_(std::move(entries)) {
    if (!options_.now) options_.now = [] { return Clock::now(); };
  }

  std::vector<Cookie> Cookies(const std::string& url) override {
    auto u = parseUrl(url);
    if (!u || (u->scheme != "http" && u->scheme != "https")) return {};
    std::lock_guard l(mu_);
    int64_t now = micros(options_.now());
    std::vector<CookieEntry*> hits;
    for (auto& [k, e] : entries_) {
      if (e.expired(now)) continue;
      if (e.hostOnly ? u->host != e.domain : !domainMatch(u->host, e.domain)) continue;
      if (!pathMatch(u->path, e.path)) continue;
      if (e.secure && u->scheme != "https") continue;
      hits.push_back(&e);
    }
    std::sort(hits.begin(), hits.end(), [](const CookieEntry* a, const CookieEntry* b) {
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
      CookieEntry e;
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
      if (e.bytes() > kMaxCookieBytes) continue;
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
        if (it != entries_.end())
          it->second = e;
        else
          entries_.emplace(key, e);
        continue;
      }
      if (it != entries_.end()) {
        if (!it->second.deleted) e.created = it->second.created, e.seq = it->second.seq;
        it->second = e;
      } else {
        entries_.emplace(key, e);
      }
    }
    keepWithinLimits(entries_, now);
  }

  util::Status Save() override {
    std::lock_guard l(mu_);
    auto lock = CookieFileLock::acquire(path_, options_.lockTimeout);
    if (!lock) return util::fail(lock.error());
    int64_t now = micros(options_.now());
    auto file = readCookieFile(path_, now);
    if (!file) return util::fail(file.error());
    // The later change of each cookie wins. A cookie that only this jar knows is kept when
    // it is new or changed here; one that came from the file and has gone from it since was
    // removed by another writer.
    CookieEntries merged = std::move(*file);
    for (const auto& [k, e] : entries_) {
      auto it = merged.find(k);
      if (it == merged.end()) {
        if (!(e.synced && e.persistent)) merged[k] = e;
      } else if (e.updated >= it->second.updated) {
        it->second = e;
      }
    }
    std::erase_if(merged, [now](const auto& kv) { return kv.second.expired(now); });
    keepWithinLimits(merged, now);
    if (auto w = writeCookieFile(path_, merged, now); !w) return w;
    for (auto& [k, e] : merged) e.synced = e.persistent;
    entries_ = std::move(merged);
    return {};
  }

 private:
  std::string path_;
  CookieJarOptions options_;
  std::mutex mu_;
  CookieEntries entries_;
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
      struct stat held {
      }, named{};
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
    return std::shared_ptr<CookieJar>(std::make_shared<PersistentCookieJar>(path, std::move(options), CookieEntries{}));
  auto lock = CookieFileLock::acquire(path, options.lockTimeout);
  if (!lock) return util::fail(lock.error());
  auto entries = readCookieFile(path, micros(options.now ? options.now() : Clock::now()));
  if (!entries) return util::fail(entries.error());
  return std::shared_ptr<CookieJar>(
      std::make_shared<PersistentCookieJar>(path, std::move(options), std::move(*entries)));
}

}  // namespace http
