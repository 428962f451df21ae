// The persistent cookie jar: RFC 6265 storage and matching, public suffixes from libpsl's
// default list, one JSON file (mode 0600) written atomically under a lock file.
//
// File format: {"cookies":[{"name","value","domain","path","hostOnly","secure",
// "httpOnly","expires","created","lastAccess","updated"}]}; times are Unix microseconds.
// Only persistent cookies (with Expires or Max-Age) are written; session cookies live in
// memory for the life of the jar.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pkg/http/cookie.h"
#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace http {

extern const util::Error ErrNotCookieFile;         // "not a cookie file"
extern const util::Error ErrCannotOpenCookieFile;  // "cannot open the cookie file"
extern const util::Error ErrNotLockFile;           // "not a lock file"

// What the jar keeps at most, the least a client keeps by RFC 6265 section 6.1: cookies whose
// name, value, domain and path take 4096 bytes or fewer; 50 cookies for each domain and 3,000
// in all, those used longest ago going first.
inline constexpr size_t kMaxCookieBytes = 4096;
inline constexpr size_t kMaxCookiesPerDomain = 50;
inline constexpr size_t kMaxCookies = 3000;
// The most the file of a jar within those limits takes, which is as much of a file as is read:
// one longer is not a cookie file. Each of the kMaxCookies entries takes at most twice
// kMaxCookieBytes for its four texts ('"' and '\' are the bytes that JSON writes as two; the
// jar keeps no control bytes, which it would write as six) and kCookieEntryFieldBytes for the
// rest as the writer lays it out: eleven field names, three booleans and five numbers of up to
// 20 characters. About 24 MiB.
inline constexpr size_t kCookieEntryFieldBytes = 282;
inline constexpr size_t kMaxCookieFileBytes = kMaxCookies * (2 * kMaxCookieBytes + kCookieEntryFieldBytes) + 64;

struct CookieJarOptions {
  // How long Save and open wait for another holder of the lock file.
  std::chrono::milliseconds lockTimeout{5000};
  // The clock; tests replace it.
  std::function<std::chrono::system_clock::time_point()> now;
};

// Opens the jar kept in the file at path, which it reaches through os. When the file's directory does not exist the
// jar starts empty without touching the disk; otherwise the file is read under its lock
// (path + ".lock"), a missing file giving an empty jar. A file that cannot be read or
// parsed fails with a text beginning "cannot load cookies"; when the file was read but is
// not a cookie file (not the format above, an entry that is not a cookie, longer than
// kMaxCookieFileBytes), or the path names something other than a regular file (which is
// neither waited on nor read), the error wraps ErrNotCookieFile; when it cannot be opened for
// a reason that lasts (its mode, say), ErrCannotOpenCookieFile. An entry that an answer's
// Set-Cookie could not have set (see keepable in cookie_file.h) is dropped, the rest kept.
// Lock file failures: see CookieFileLock.
//
// Save writes the file only when the jar holds a change for it: a persistent cookie set,
// changed or removed (the times a cookie was last sent go along with the next change). It
// reads the file only when the file has changed since the jar last read or wrote it, and then
// takes its cookies, the later change of each winning.
util::Result<std::shared_ptr<CookieJar>> openCookieJar(std::shared_ptr<util::OperatingSystem> os,
                                                       const std::string& path, CookieJarOptions options = {});

// The jar's lock file for the file at path, held while the returned object lives: an
// flock, which the kernel releases when the holding process dies, so a lock file left by a
// crash does not block. Fails with "file locked for too long; giving up" when another
// holder keeps it past timeout. What stands at the lock file's path and cannot be one (not a
// regular file, which is not opened, or a file that cannot be opened for a lasting reason)
// fails at once with "cannot create lock file <path>: ..." wrapping ErrNotLockFile.
class CookieFileLock {
 public:
  static util::Result<std::unique_ptr<CookieFileLock>> acquire(std::shared_ptr<util::OperatingSystem> os,
                                                               const std::string& path,
                                                               std::chrono::milliseconds timeout);
  ~CookieFileLock();

 private:
  CookieFileLock(std::shared_ptr<util::OperatingSystem> os, std::string lockPath, std::shared_ptr<util::File> file)
      : os_(std::move(os)), lockPath_(std::move(lockPath)), file_(std::move(file)) {}
  std::shared_ptr<util::OperatingSystem> os_;
  std::string lockPath_;
  std::shared_ptr<util::File> file_;
};

}  // namespace http
