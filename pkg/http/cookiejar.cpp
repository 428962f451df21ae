#include "pkg/http/cookiejar.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpsl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "pkg/http/cookie_file.h"
#include "pkg/http/header.h"
#include "pkg/plist/plist.h"
#include "pkg/util/locked_file.h"
#include "pkg/util/string.h"

namespace http {

const util::Error ErrNotCookieFile = util::newError("not a cookie file");
const util::Error ErrCannotOpenCookieFile = util::newError("cannot open the cookie file");
const util::Error ErrNotLockFile = util::newError("not a lock file");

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
  // unsaved: whether the file holds more than entries (what the reader dropped).
  PersistentCookieJar(std::shared_ptr<util::OperatingSystem> os, std::string path, CookieJarOptions options,
                      CookieEntries entries, CookieFileVersion version, bool unsaved)
      : os_(std::move(os)),
        path_(std::move(path)),
        options_(std::move(options)),
        entries_(std::move(entries)),
        version_(std::move(version)),
        unsaved_(unsaved) {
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
    if (cookies.empty()) return;
    for (const auto& c : cookies) {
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
        std::string d = util::toLower(c.Domain);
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
      // What Set-Cookie could not have set, or the file could not hold, is not kept (parseSetCookie
      // drops most of it already).
      if (!keepable(e)) continue;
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
      // The file holds persistent cookies only: a session cookie that replaces none changes nothing there.
      if (remove || e.persistent || (it != entries_.end() && it->second.persistent)) unsaved_ = true;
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
    if (!unsaved_) {
      // Nothing to write: the file's changes by other writers, if any, are taken. The file is
      // read without the lock, as writers replace it whole.
      if (version_.current(*os_, path_)) return {};
      const int64_t now = micros(options_.now());
      CookieFileVersion read;
      bool dropped = false;
      auto file = readCookieFile(*os_, path_, now, &read, &dropped);
      if (!file) return util::fail(file.error());
      entries_ = merged(std::move(*file), now);
      version_ = std::move(read);
      // A file with more than the jar takes is written again, without what it dropped.
      if (!dropped) return {};
      unsaved_ = true;
    }
    auto lock = CookieFileLock::acquire(os_, path_, options_.lockTimeout);
    if (!lock) return util::fail(lock.error());
    const int64_t now = micros(options_.now());
    CookieEntries next;
    if (version_.current(*os_, path_)) {
      // The file is as this jar last read or wrote it: the jar holds all it holds, and later.
      next = entries_;
      std::erase_if(next, [now](const auto& kv) { return kv.second.expired(now); });
      keepWithinLimits(next, now);
    } else {
      auto file = readCookieFile(*os_, path_, now);
      if (!file) return util::fail(file.error());
      next = merged(std::move(*file), now);
    }
    if (auto w = writeCookieFile(*os_, path_, next, now); !w) return w;
    // Under the lock the file is the one just written; held open, it names that version.
    auto written = util::openRegularFile(*os_, path_);
    auto version = written ? CookieFileVersion::of(*written) : util::Result<CookieFileVersion>{};
    version_ = version ? std::move(*version) : CookieFileVersion();  // none: read it again next time
    for (auto& [k, e] : next) e.synced = e.persistent;
    entries_ = std::move(next);
    unsaved_ = false;
    return {};
  }

 private:
  // The file's entries with this jar's: the later change of each cookie wins. A cookie that
  // only this jar knows is kept when it is new or changed here; one that came from the file
  // and has gone from it since was removed by another writer. Then within the limits.
  CookieEntries merged(CookieEntries file, int64_t now) const {
    CookieEntries out = std::move(file);
    for (const auto& [k, e] : entries_) {
      auto it = out.find(k);
      if (it == out.end()) {
        if (!(e.synced && e.persistent)) out[k] = e;
      } else if (e.updated >= it->second.updated) {
        it->second = e;
      }
    }
    std::erase_if(out, [now](const auto& kv) { return kv.second.expired(now); });
    keepWithinLimits(out, now);
    return out;
  }

  std::shared_ptr<util::OperatingSystem> os_;
  std::string path_;
  CookieJarOptions options_;
  std::mutex mu_;
  CookieEntries entries_;
  // The version of the file that entries_ last took in or wrote.
  CookieFileVersion version_;
  // Whether entries_ holds a change that the file lacks (last-use times aside).
  bool unsaved_ = false;
  uint64_t seq_ = 0;
};

}  // namespace

util::Result<std::unique_ptr<CookieFileLock>> CookieFileLock::acquire(std::shared_ptr<util::OperatingSystem> os,
                                                                      const std::string& path,
                                                                      std::chrono::milliseconds timeout) {
  // An flock on the lock file: the kernel drops it when its holder dies, so a file that a
  // crash left behind locks nothing. The holder removes the file while it still holds the
  // lock; a waiter that then gets the lock on the removed file opens the path again.
  // What cannot be a lock file is left alone, not opened: a FIFO, a device or a socket might
  // block or act on an open.
  std::string lockPath = path + ".lock";
  auto notLockFile = [&](const std::string& why) {
    return util::fail(
        util::Error::make(util::sprintf("cannot create lock file %q: %s", lockPath, why), ErrNotLockFile));
  };
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto file = util::openRegularFile(*os, lockPath, O_CREAT | O_RDWR | O_NOFOLLOW, 0600);
    if (!file) {
      if (util::is(file.error(), util::ErrNotRegularFile)) return notLockFile("not a regular file");
      const std::string why = std::strerror(util::errnoOf(file.error()));
      if (util::isLastingOpenFailure(util::errnoOf(file.error())) && os->Lstat(lockPath)) return notLockFile(why);
      return util::fail(util::errorf("cannot create lock file %q: %s", lockPath, why));
    }
    auto locked = util::lockNamed(*os, **file, lockPath, util::LockMode::Exclusive);
    if (!locked)
      return util::fail(
          util::errorf("cannot lock %q: %s", lockPath, std::string(std::strerror(util::errnoOf(locked.error())))));
    if (*locked == util::NamedLock::Held)
      return std::unique_ptr<CookieFileLock>(new CookieFileLock(std::move(os), lockPath, std::move(*file)));
    if (*locked == util::NamedLock::Gone) continue;
    if (std::chrono::steady_clock::now() >= deadline)
      return util::fail(util::newError("file locked for too long; giving up"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CookieFileLock::~CookieFileLock() {
  (void)os_->Remove(lockPath_);
  (void)file_->Close();
}

util::Result<std::shared_ptr<CookieJar>> openCookieJar(std::shared_ptr<util::OperatingSystem> os,
                                                       const std::string& path, CookieJarOptions options) {
  if (auto folder = os->Stat(util::folderOf(path)); !folder && os->IsNotExist(folder.error()))
    return std::shared_ptr<CookieJar>(std::make_shared<PersistentCookieJar>(
        std::move(os), path, std::move(options), CookieEntries{}, CookieFileVersion(), false));
  auto lock = CookieFileLock::acquire(os, path, options.lockTimeout);
  if (!lock) return util::fail(lock.error());
  CookieFileVersion version;
  bool dropped = false;
  auto entries = readCookieFile(*os, path, micros(options.now ? options.now() : Clock::now()), &version, &dropped);
  if (!entries) return util::fail(entries.error());
  return std::shared_ptr<CookieJar>(std::make_shared<PersistentCookieJar>(
      std::move(os), path, std::move(options), std::move(*entries), std::move(version), dropped));
}

}  // namespace http
