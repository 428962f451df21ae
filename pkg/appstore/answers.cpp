#include "pkg/appstore/answers.h"

namespace appstore {

util::Result<loginAddressResult> loginAddressResult::fromPlist(const http::PlistValue& v) {
  loginAddressResult r;
  http::PlistFields f(v);
  f.read("firstName", r.FirstName).read("lastName", r.LastName);
  return f.finish(std::move(r));
}

util::Result<loginAccountResult> loginAccountResult::fromPlist(const http::PlistValue& v) {
  loginAccountResult r;
  http::PlistFields f(v);
  f.read("appleId", r.Email).read("address", r.Address);
  return f.finish(std::move(r));
}

util::Result<loginResult> loginResult::fromPlist(const http::PlistValue& v) {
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

util::Result<searchResult> searchResult::fromJson(const nlohmann::json& j) {
  searchResult r;
  // Read in place: the answer is not copied.
  const nlohmann::json* results = nullptr;
  http::JsonFields f(j);
  f.read("resultCount", r.Count).read("results", results);
  if (auto s = f.status(); !s) return util::fail(s.error());
  if (!results) return r;
  if (!results->is_array())
    return util::fail(http::detail::keyError("results", http::detail::kindError("array", http::detail::jsonKindName(*results))));
  for (size_t i = 0; i < results->size(); ++i) {
    auto app = appFromJson((*results)[i]);
    if (!app) return util::fail(http::detail::keyError("results", http::detail::elementError(i, app.error())));
    r.Results.push_back(std::move(*app));
  }
  return r;
}

util::Result<purchaseResult> purchaseResult::fromPlist(const http::PlistValue& v) {
  purchaseResult r;
  http::PlistFields f(v);
  f.read("failureType", r.FailureType)
      .read("customerMessage", r.CustomerMessage)
      .read("jingleDocType", r.JingleDocType)
      .read("status", r.Status);
  return f.finish(std::move(r));
}

util::Result<Sinf> sinfFromPlist(const http::PlistValue& v) {
  Sinf s;
  http::PlistValue::Bytes data;
  http::PlistFields f(v);
  f.read("id", s.ID).read("sinf", data);
  if (auto st = f.status(); !st) return util::fail(st.error());
  s.Data.assign(data.begin(), data.end());
  return s;
}

util::Result<downloadItemResult> downloadItemResult::fromPlist(const http::PlistValue& v) {
  downloadItemResult r;
  http::PlistValue::Array sinfs;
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

util::Result<downloadResult> downloadResult::fromPlist(const http::PlistValue& v) {
  downloadResult r;
  http::PlistFields f(v);
  f.read("failureType", r.FailureType).read("customerMessage", r.CustomerMessage).read("songList", r.Items);
  return f.finish(std::move(r));
}

}  // namespace appstore
