#include "pkg/appstore/answers.h"

namespace appstore {

util::Result<loginAddressResult> loginAddressResult::fromPlist(const plist::PlistValue& v) {
  loginAddressResult r;
  http::PlistFields f(v);
  f.read("firstName", r.FirstName).read("lastName", r.LastName);
  return f.finish(std::move(r));
}

util::Result<loginAccountResult> loginAccountResult::fromPlist(const plist::PlistValue& v) {
  loginAccountResult r;
  http::PlistFields f(v);
  f.read("appleId", r.Email).read("address", r.Address);
  return f.finish(std::move(r));
}

util::Result<loginResult> loginResult::fromPlist(const plist::PlistValue& v) {
  loginResult r;
  http::PlistFields f(v);
  f.read("failureType", r.FailureType)
      .read("customerMessage", r.CustomerMessage)
      .read("accountInfo", r.Account)
      .read("dsPersonId", r.DirectoryServicesID)
      .read("passwordToken", r.PasswordToken);
  return f.finish(std::move(r));
}

util::Result<App> appFromJson(const nlohmann::json& j) {
  App app;
  http::JsonFields f(j);
  f.read("trackId", app.ID)
      .read("bundleId", app.BundleID)
      .read("trackName", app.Name)
      .read("version", app.Version)
      .read("price", app.Price);
  return f.finish(std::move(app));
}

namespace {

bool isApp(const nlohmann::json& result) {
  if (!result.is_object()) return false;
  auto id = result.find("trackId");
  return id != result.end() && !id->is_null();
}

bool isAppKey(const std::string& key) {
  return key == "trackId" || key == "bundleId" || key == "trackName" || key == "version" || key == "price";
}

// What the filter of one answer has seen so far. Depths are nlohmann's: 0 the answer,
// 1 its members, 2 the entries of "results", 3 their members.
struct searchFilterState {
  size_t limit;
  size_t kept = 0;             // results kept so far
  bool objectAnswer = false;   // the answer is an object
  std::string member;          // the member of the answer being read
  bool inResults = false;      // reading the array "results"
  bool inObjectEntry = false;  // reading an entry of "results" that is an object

  bool keep(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (depth) {
      case 0:
        if (event == Event::object_start) objectAnswer = true;
        return true;
      case 1:
        if (!objectAnswer) return false;
        if (event == Event::key) {
          member = parsed.get<std::string>();
          inResults = false;
          return member == "resultCount" || member == "results";
        }
        if (event == Event::array_start) inResults = member == "results";
        return true;
      case 2:
        // Anything under a member other than the array "results" is not read: such a
        // "results" (or "resultCount") stays an empty container, which fromJson refuses for
        // its kind as it would the whole one.
        if (!inResults) return false;
        if (event == Event::object_start || event == Event::array_start || event == Event::value) {
          if (kept >= limit) return false;
          inObjectEntry = event == Event::object_start;
          if (event == Event::value) ++kept;  // not an app record: kept, for fromJson to refuse
          return true;
        }
        if (event == Event::object_end && !isApp(parsed)) return false;
        ++kept;
        return true;
      case 3:
        if (!inObjectEntry) return false;
        return event != Event::key || isAppKey(parsed.get<std::string>());
      default:
        // The values of an App are scalars; a container there stays empty and fails its kind.
        return false;
    }
  }
};

}  // namespace

nlohmann::json::parser_callback_t searchResult::jsonFilter(const http::Request& req) {
  auto state = std::make_shared<searchFilterState>();
  state->limit = req.MaxResults.value_or(SIZE_MAX);
  return [state](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    return state->keep(depth, event, parsed);
  };
}

util::Result<searchResult> searchResult::fromJson(const nlohmann::json& j) {
  searchResult r;
  // Read in place: the answer is not copied.
  const nlohmann::json* results = nullptr;
  http::JsonFields f(j);
  f.read("resultCount", r.Count).read("results", results);
  if (auto s = f.status(); !s) return util::fail(s.error());
  if (!results) return r;
  if (!results->is_array())
    return util::fail(
        http::detail::keyError("results", http::detail::kindError("array", http::detail::jsonKindName(*results))));
  for (size_t i = 0; i < results->size(); ++i) {
    const auto& result = (*results)[i];
    if (result.is_object() && !isApp(result)) continue;
    auto app = appFromJson(result);
    if (!app) return util::fail(http::detail::keyError("results", http::detail::elementError(i, app.error())));
    r.Results.push_back(std::move(*app));
  }
  return r;
}

util::Result<purchaseResult> purchaseResult::fromPlist(const plist::PlistValue& v) {
  purchaseResult r;
  http::PlistFields f(v);
  f.read("failureType", r.FailureType)
      .read("customerMessage", r.CustomerMessage)
      .read("jingleDocType", r.JingleDocType)
      .read("status", r.Status);
  return f.finish(std::move(r));
}

util::Result<Sinf> sinfFromPlist(const plist::PlistValue& v) {
  Sinf s;
  plist::PlistValue::Bytes data;
  http::PlistFields f(v);
  f.read("id", s.ID).read("sinf", data);
  if (auto st = f.status(); !st) return util::fail(st.error());
  s.Data.assign(data.begin(), data.end());
  return s;
}

util::Result<downloadItemResult> downloadItemResult::fromPlist(const plist::PlistValue& v) {
  downloadItemResult r;
  plist::PlistValue::Array sinfs;
  http::PlistFields f(v);
  f.read("md5", r.HashMD5).read("URL", r.URL).read("sinfs", sinfs).read("metadata", r.Metadata);
  if (auto st = f.status(); !st) return util::fail(st.error());
  for (size_t i = 0; i < sinfs.size(); ++i) {
    auto s = sinfFromPlist(sinfs[i]);
    if (!s) return util::fail(http::detail::keyError("sinfs", http::detail::elementError(i, s.error())));
    r.Sinfs.push_back(std::move(*s));
  }
  return r;
}

util::Result<downloadResult> downloadResult::fromPlist(const plist::PlistValue& v) {
  downloadResult r;
  http::PlistFields f(v);
  f.read("failureType", r.FailureType).read("customerMessage", r.CustomerMessage).read("songList", r.Items);
  return f.finish(std::move(r));
}

}  // namespace appstore
