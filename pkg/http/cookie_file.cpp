#include "pkg/http/cookie_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "pkg/http/cookiejar.h"
#include "pkg/http/header.h"
#include "pkg/plist/plist.h"
#include "pkg/util/durable_file.h"
#include "pkg/util/operatingsystem.h"

namespace http {

namespace {

nlohmann::json toJson(const CookieEntry& e) {
  return {{"name", e.name},         {"value", e.value},           {"domain", e.domain},     {"path", e.path},
          {"hostOnly", e.hostOnly}, {"secure", e.secure},         {"httpOnly", e.httpOnly}, {"expires", e.expires},
          {"created", e.created},   {"lastAccess", e.lastAccess}, {"updated", e.updated}};
}

util::Result<CookieEntry> fromJson(const nlohmann::json& j) {
  if (!j.is_object()) return util::fail(util::newError("a cookie is not an object"));
  CookieEntry e;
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
  e.persistent = true;
  e.synced = true;
  return e;
}

// A domain or a path: valid UTF-8 without control bytes or ";".
bool validCookieAttribute(std::string_view text) {
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F || ch == ';') return false;
  return plist::validUtf8(text);
}

// Whether a goes before b when cookies are evicted: an expired one first, then the one used
// longest ago, then the older one; the key settles the rest.
bool evictedBefore(CookieEntries::const_iterator a, CookieEntries::const_iterator b, int64_t now) {
  const CookieEntry& x = a->second;
  const CookieEntry& y = b->second;
  if (x.expired(now) != y.expired(now)) return x.expired(now);
  if (x.lastAccess != y.lastAccess) return x.lastAccess < y.lastAccess;
  if (x.created != y.created) return x.created < y.created;
  if (x.seq != y.seq) return x.seq < y.seq;
  return a->first < b->first;
}

// Erases all but the `keep` entries of `of` that are evicted last.
void keepNewest(CookieEntries& entries, std::vector<CookieEntries::iterator>& of, size_t keep, int64_t now) {
  if (of.size() <= keep) return;
  auto cut = of.begin() + static_cast<std::ptrdiff_t>(of.size() - keep);
  std::nth_element(of.begin(), cut, of.end(), [now](auto a, auto b) { return evictedBefore(a, b, now); });
  for (auto it = of.begin(); it != cut; ++it) entries.erase(*it);
  of.erase(of.begin(), cut);
}

// The text of a path error from the file layer as the jar words it: "cannot <op> <path>: ...".
util::Error loadError(const std::string& path, const util::Error& err) {
  const std::any* meta = err.metadata();
  const auto* pe = meta ? std::any_cast<util::PathError>(meta) : nullptr;
  return util::Error::make(util::sprintf("cannot load cookies: cannot %s %q: %s", std::string(pe ? pe->op : "read"),
                                         path, std::string(std::strerror(util::errnoOf(err)))),
                           err);
}

util::Error notCookieFile(const std::string& path, const std::string& why) {
  return util::Error::make(util::sprintf("cannot load cookies: %q%s", path, why), ErrNotCookieFile);
}

// A failure of the durable write as the jar words it: "cannot <what> <temporary>: ...", or
// "cannot replace <path>: ..." when the rename failed.
util::Error saveError(const std::string& path, const util::Error& err) {
  const util::PathError* step = util::pathErrorOf(err);
  if (step == nullptr) return err;
  const std::string& op = step->op;
  const std::string text = std::strerror(step->errnum);
  if (op == "rename") return util::errorf("cannot replace %q: %s", path, text);
  const std::string what = op == "open"    ? "create"
                           : op == "chmod" ? "set the mode of"
                           : op == "sync"  ? "sync"
                                           : "write";
  return util::errorf("cannot %s %q: %s", what, step->path, text);
}

// Thrown out of the parser's callback by an array entry that is not a cookie.
struct NotACookie {
  util::Error error;
};

}  // namespace

bool keepable(const CookieEntry& e) {
  return validToken(e.name) && validCookieValue(e.value) && !e.domain.empty() && validCookieAttribute(e.domain) &&
         e.path.starts_with('/') && validCookieAttribute(e.path) && e.bytes() <= kMaxCookieBytes;
}

util::Result<CookieFileVersion> CookieFileVersion::of(std::shared_ptr<util::File> f) {
  CookieFileVersion v;
  auto info = f->Stat();
  if (!info) return util::fail(info.error());
  v.info_ = std::move(*info);
  v.file_ = std::move(f);
  return v;
}

bool CookieFileVersion::current(const util::OperatingSystem& os, const std::string& path) const {
  auto now = os.Stat(path);
  if (!now) return !file_ && os.IsNotExist(now.error());
  const util::FileInfo& was = info_;
  return file_ && util::sameFile(*now, was) && now->size == was.size && now->modTime == was.modTime &&
         now->changeTime == was.changeTime;
}

void keepWithinLimits(CookieEntries& entries, int64_t now) {
  std::unordered_map<std::string, std::vector<CookieEntries::iterator>> byDomain;
  size_t live = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (!it->second.deleted) byDomain[it->second.domain].push_back(it), ++live;
  if (live <= kMaxCookiesPerDomain) return;
  std::vector<CookieEntries::iterator> all;
  for (auto& [domain, of] : byDomain) {
    keepNewest(entries, of, kMaxCookiesPerDomain, now);
    all.insert(all.end(), of.begin(), of.end());
  }
  keepNewest(entries, all, kMaxCookies, now);
}

util::Result<CookieEntries> readCookieFile(util::OperatingSystem& os, const std::string& path, int64_t now,
                                           CookieFileVersion* version, bool* dropped) {
  CookieEntries out;
  if (dropped) *dropped = false;
  auto file = util::openRegularFile(os, path);
  if (!file) {
    if (util::errnoOf(file.error()) == ENOENT) {
      if (version) *version = {};
      return out;
    }
    if (util::is(file.error(), util::ErrNotRegularFile))
      return util::fail(notCookieFile(path, " is not a regular file"));
    if (util::isLastingOpenFailure(util::errnoOf(file.error())))
      return util::fail(util::Error::make(loadError(path, file.error()).text(), ErrCannotOpenCookieFile));
    return util::fail(loadError(path, file.error()));
  }
  auto read = version ? CookieFileVersion::of(*file) : util::Result<CookieFileVersion>{};
  if (!read) return util::fail(loadError(path, read.error()));
  bool truncated = false;
  auto text = util::readToEnd(**file, kMaxCookieFileBytes, &truncated);
  if (!text) return util::fail(loadError(path, text.error()));
  // A jar within its limits writes no more; a longer file is another program's, or one cut
  // short would be taken for the whole.
  if (truncated)
    return util::fail(notCookieFile(path, " is longer than " + std::to_string(kMaxCookieFileBytes) + " bytes"));
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
    if (version) *version = std::move(*read);
    return out;
  }

  // The entries of the array "cookies" in the top object are taken one at a time as the
  // parser finishes each, and dropped from the document it builds; past the limits the jar
  // evicts as it goes, so what stays in memory is about what the jar keeps.
  using Event = nlohmann::json::parse_event_t;
  std::string topKey;
  bool inCookies = false, sawCookies = false;
  size_t entries = 0, taken = 0;
  auto take = [&](int depth, Event event, nlohmann::json& parsed) -> bool {
    if (depth == 1 && event == Event::key) topKey = parsed.get<std::string>();
    if (depth == 1 && event == Event::array_start && topKey == "cookies") inCookies = sawCookies = true;
    if (depth == 1 && event == Event::array_end) inCookies = false;
    if (depth != 2 || !inCookies) return true;
    if (event == Event::value || event == Event::array_start)
      throw NotACookie{util::newError("a cookie is not an object")};
    if (event != Event::object_end) return true;
    auto e = fromJson(parsed);
    if (!e) throw NotACookie{e.error()};
    ++entries;
    if (keepable(*e)) {
      out[e->key()] = std::move(*e);
      if (++taken % kMaxCookies == 0) keepWithinLimits(out, now);
    }
    return false;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text, take);
  } catch (const NotACookie& bad) {
    return util::fail(notCookieFile(path, ": " + bad.error.text()));
  } catch (const nlohmann::json::exception&) {
    return util::fail(notCookieFile(path, " is not a cookie file"));
  }
  if (!sawCookies || !(doc.is_object() && doc["cookies"].is_array()))
    return util::fail(notCookieFile(path, " is not a cookie file"));
  keepWithinLimits(out, now);
  if (version) *version = std::move(*read);
  if (dropped) *dropped = out.size() < entries;
  return out;
}

util::Status writeCookieFile(util::OperatingSystem& os, const std::string& path, const CookieEntries& entries,
                             int64_t now) {
  std::string text;
  try {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [k, e] : entries)
      if (e.persistent && !e.expired(now)) list.push_back(toJson(e));
    nlohmann::json doc = {{"cookies", std::move(list)}};
    text = doc.dump(1) + "\n";
  } catch (const nlohmann::json::exception& ex) {
    return util::fail(util::errorf("cannot save cookies: %s", std::string(ex.what())));
  }
  auto written = util::writeFileDurably(os, path, text, 0600);
  if (!written) return util::fail(saveError(path, written.error()));
  return {};
}

}  // namespace http
