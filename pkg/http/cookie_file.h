// The jar's entries, its file and its limits (see cookiejar.h for the file format): what the
// persistent jar keeps in memory, reads, writes and evicts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pkg/util/error.h"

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

// Drops what is past the jar's limits: a domain's cookies past kMaxCookiesPerDomain, then any
// past kMaxCookies, an expired cookie first and otherwise the one used longest ago. Deleted
// entries count for neither limit: the next save drops them.
void keepWithinLimits(CookieEntries& entries, int64_t now);

// The cookies in the file at path, within the limits at now. A missing file gives none; the
// file is read up to kMaxCookieFileBytes and what lies past that is not looked at. Fails with
// "cannot load cookies: ..."; a file that is not a cookie file, or not a regular file, with an
// error that wraps ErrNotCookieFile.
util::Result<CookieEntries> readCookieFile(const std::string& path, int64_t now);

// Writes the persistent entries that have not expired at now as the whole file
// (util::writeFileDurably): a temporary file (mode 0600) in the same directory, synced and
// renamed over path, the directory synced after.
util::Status writeCookieFile(const std::string& path, const CookieEntries& entries, int64_t now);

}  // namespace http
