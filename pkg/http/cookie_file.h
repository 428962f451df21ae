// The jar's entries, its file and its limits (see cookiejar.h for the file format): what the
// persistent jar keeps in memory, reads, writes and evicts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace http {

struct CookieEntry {
  std::string name, value, domain, path;
  bool hostOnly = true, secure = false, httpOnly = false, persistent = false;
  int64_t expires = 0;  // persistent only
  int64_t created = 0, lastAccess = 0, updated = 0;
  uint64_t seq = 0;      // creation order within this process, breaks ties
  bool deleted = false;  // kept until the next save so that the file's copy is dropped too
  bool synced = false;   // unchanged since it was read from or written to the file

  std::string key() const { return domain + ";" + path + ";" + name; }
  bool expired(int64_t now) const { return deleted || (persistent && expires <= now); }
  // Name, value, domain and path together; the jar keeps none over kMaxCookieBytes.
  size_t bytes() const { return name.size() + value.size() + domain.size() + path.size(); }
};

// Entries by key().
using CookieEntries = std::map<std::string, CookieEntry>;

// Whether the jar keeps the entry: what an answer's Set-Cookie could have set. The name an HTTP
// token, the value one that validCookieValue takes; a domain, and a path that begins with "/",
// both valid UTF-8 without control bytes (DEL included) or ";"; name, value, domain and path
// within kMaxCookieBytes together. The file's entries pass the same test.
bool keepable(const CookieEntry& e);

// Which contents of the cookie file the jar knows: the file it read or wrote, held open so that
// the system gives its identity to no other file meanwhile (a replaced file's number is soon
// reused), with its identity, size and times as they were then. The file at the path is still
// that one while all of these agree; a writer of the jar replaces the file whole, a person's
// edit in place changes its size or times.
class CookieFileVersion {
 public:
  // No file.
  CookieFileVersion() = default;
  // The open file f (the cookie file), as it is now.
  static util::Result<CookieFileVersion> of(std::shared_ptr<util::File> f);
  // Whether the file at path is the one this names, unchanged (both none counts too).
  bool current(const util::OperatingSystem& os, const std::string& path) const;

 private:
  std::shared_ptr<util::File> file_;
  util::FileInfo info_;
};

// Drops what is past the jar's limits: a domain's cookies past kMaxCookiesPerDomain, then any
// past kMaxCookies, an expired cookie first and otherwise the one used longest ago. Deleted
// entries count for neither limit: the next save drops them.
void keepWithinLimits(CookieEntries& entries, int64_t now);

// The cookies in the file at path, within the limits at now; *version, when given, becomes
// the version read, and *dropped whether the file holds more than that (entries that keepable
// refuses, or past the limits), which a save then removes. A missing file gives none.
// Fails with "cannot load cookies: ..."; a file that is not a cookie file, not a regular file,
// or longer than kMaxCookieFileBytes, with an error that wraps ErrNotCookieFile, one that
// cannot be opened for a lasting reason with one that wraps ErrCannotOpenCookieFile.
util::Result<CookieEntries> readCookieFile(util::OperatingSystem& os, const std::string& path, int64_t now,
                                           CookieFileVersion* version = nullptr, bool* dropped = nullptr);

// Writes the persistent entries that have not expired at now as the whole file
// (util::writeFileDurably): a temporary file (mode 0600) in the same directory, synced and
// renamed over path, the directory synced after.
util::Status writeCookieFile(util::OperatingSystem& os, const std::string& path, const CookieEntries& entries,
                             int64_t now);

}  // namespace http
