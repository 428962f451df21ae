/*
 * Loads a store from JSON and answers each endpoint from it. load reads the file and hands its
 * text to parse, which builds accounts and apps, checks required fields, computes each package's
 * md5 and seeds the licence set from every account's "owns" list. answer dispatches on the
 * request's endpoint to authenticate, search, ticket, buy or package. Accounts and apps stay fixed
 * after parse; licences_ is the one shared state that changes, grown by buy and read by owns and
 * ticket under mu_. A client is expected to log in at the plain address, follow the redirect to
 * the pod address, buy an app if it holds no licence, then ask for a ticket and fetch the package
 * URL it names.
 */
#include "tests/fakes/store/scenario.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/fakes/store/base64.h"

namespace fakes {
namespace {

using nlohmann::json;

// Failure type and texts the scenario uses where the store would refuse a request.
constexpr const char* kBadCredentialsType = "-20101";
constexpr const char* kBadCredentialsMessage = "Your Apple ID or password was entered incorrectly.";
constexpr const char* kNotAvailableType = "1010";
constexpr const char* kMalformedType = "5002";

// The unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The parent domain of a host ("buy.store.test:443" -> "store.test") for cookies that every
// store host shares; empty for addresses and names of fewer than three labels.
std::string sharedDomain(std::string_view host) {
  if (host.starts_with("[")) return "";
  std::string_view name = host.substr(0, host.find(':'));
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) return "";
  size_t dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) == std::string_view::npos) return "";
  return std::string(name.substr(dot + 1));
}

std::string requiredText(const json& j, const char* key, const std::string& where) {
  // Throws instead of returning an error so any failure inside parse's try block becomes one error
  // carrying the "accounts[i]" or "apps[i]" location.
  if (!j.contains(key) || !j[key].is_string()) throw std::runtime_error(where + ": \"" + key + "\" must be a text");
  return j[key].get<std::string>();
}

// index only shapes the error location, for example accounts[0].
ScenarioAccount parseAccount(const json& j, size_t index) {
  std::string where = "accounts[" + std::to_string(index) + "]";
  ScenarioAccount a;
  a.appleId = requiredText(j, "appleId", where);
  a.password = requiredText(j, "password", where);
  a.dsPersonId = requiredText(j, "dsPersonId", where);
  a.authCode = j.value("authCode", "");
  // The token defaults from the dsPersonId, so an account "1002" with no token answers
  // "token-1002", which is what a purchase's X-Token must then carry.
  a.passwordToken = j.value("passwordToken", "token-" + a.dsPersonId);
  a.firstName = j.value("firstName", "");
  a.lastName = j.value("lastName", "");
  // Passing the member's own value as the default keeps "143441-1,29" when the JSON omits
  // storeFront.
  a.storeFront = j.value("storeFront", a.storeFront);
  a.disabled = j.value("disabled", false);
  // Each owned id must be an integer, otherwise get throws and the whole scenario fails to load.
  for (const auto& id : j.value("owns", json::array())) a.owns.insert(id.get<std::int64_t>());
  return a;
}

ScenarioApp parseApp(const json& j, size_t index, const std::string& baseDir) {
  std::string where = "apps[" + std::to_string(index) + "]";
  ScenarioApp app;
  // A string id such as "42" is refused rather than converted.
  if (!j.contains("id") || !j["id"].is_number_integer())
    throw std::runtime_error(where + ": \"id\" must be an integer");
  app.id = j["id"].get<std::int64_t>();
  app.bundleId = requiredText(j, "bundleId", where);
  app.name = requiredText(j, "name", where);
  app.version = j.value("version", "");
  app.price = j.value("price", 0.0);
  app.countries = j.value("countries", std::vector<std::string>{});
  app.pricingParameters = j.value("pricingParameters", app.pricingParameters);
  for (const auto& s : j.value("sinfs", json::array())) {
    auto data = base64Decode(s.at("data").get<std::string>());
    if (!data) throw std::runtime_error(where + ": sinf data is not base64");
    // A sinf without an "id" gets 0.
    app.sinfs.push_back({s.value("id", std::int64_t{0}), *data});
  }
  for (const auto& v : j.value("versions", json::array())) {
    ScenarioVersion version;
    version.id = v.at("id").get<std::int64_t>();
    version.displayVersion = v.value("displayVersion", "");
    version.releaseDate = v.value("releaseDate", "");
    std::string package = v.value("package", "");
    if (!package.empty()) {
      // Relative package paths are joined to the scenario's directory; absolute ones, or any path
      // when no base directory is given, are used as written.
      version.package = package.starts_with("/") || baseDir.empty() ? package : baseDir + "/" + package;
      // The md5 is computed at load, so a package that cannot be read fails the scenario at load
      // rather than at the first ticket.
      auto md5 = md5OfFile(version.package);
      if (!md5) throw std::runtime_error(where + ": " + md5.error().text());
      version.md5 = *md5;
    }
    app.versions.push_back(std::move(version));
  }
  // ticket takes versions.back() as the latest, so an app without versions is refused here.
  if (app.versions.empty()) throw std::runtime_error(where + ": needs at least one version");
  return app;
}

// Checks a store request's property-list body: a dictionary holding these keys.
std::string missingKeys(const RecordedRequest& r, std::initializer_list<const char*> keys) {
  // Returns "" when the body is fine, otherwise the first problem; keys are checked in the order
  // given, so a body holding only appleId and password is reported as lacking "attempt".
  if (!r.plist) return "body is not a property list (" + r.plistError + ")";
  if (!r.plist->isDict()) return "body is not a dictionary";
  for (const char* k : keys)
    if (!r.field(k)) return std::string("body lacks \"") + k + "\"";
  return "";
}

// Wraps the reason as an authentication failure with the malformed failure type and a "fake store:
// " prefix.
Answer malformed(const std::string& why) { return authFailure(kMalformedType, "fake store: " + why); }

}  // namespace

util::Result<std::shared_ptr<Scenario>> Scenario::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return util::fail(util::errorf("cannot open scenario %q", path));
  std::stringstream text;
  text << in.rdbuf();
  size_t slash = path.rfind('/');
  // "store.json" gives "." and "/store.json" gives an empty directory, which is turned into "/"
  // below.
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  auto scenario = parse(text.str(), dir.empty() ? "/" : dir);
  if (!scenario) return util::fail(util::errorf("scenario %q: %w", path, scenario.error()));
  return scenario;
}

util::Result<std::shared_ptr<Scenario>> Scenario::parse(const std::string& text, const std::string& baseDir) {
  // make_shared is not used, presumably because Scenario's constructor is not public.
  auto s = std::shared_ptr<Scenario>(new Scenario());
  try {
    json j = json::parse(text);
    if (!j.is_object()) return util::fail(util::newError("the scenario must be a JSON object"));
    // A scenario without "pod" redirects logins to pod 25.
    s->pod_ = j.value("pod", 25);
    size_t i = 0;
    for (const auto& a : j.value("accounts", json::array())) s->accounts_.push_back(parseAccount(a, i++));
    i = 0;
    for (const auto& a : j.value("apps", json::array())) s->apps_.push_back(parseApp(a, i++, baseDir));
  } catch (const std::exception& e) {
    // Parse errors, type errors from get or at, and the location messages thrown above all end up
    // here as one error.
    return util::fail(util::newError(e.what()));
  }
  // Seeding happens only after every account has parsed, so a failed load leaves no half-filled
  // licence set behind.
  for (const auto& a : s->accounts_)
    for (auto id : a.owns) s->licences_.emplace(a.dsPersonId, id);
  return s;
}

bool Scenario::owns(const std::string& dsPersonId, std::int64_t appId) const {
  // Locked because buy can add licences from another request while this reads.
  std::lock_guard lock(mu_);
  return licences_.contains({dsPersonId, appId});
}

const ScenarioAccount* Scenario::accountByDsid(const std::string& dsid) const {
  // An empty dsid never matches, so a request without an X-Dsid header (header() gives "") finds
  // no account.
  for (const auto& a : accounts_)
    if (!dsid.empty() && a.dsPersonId == dsid) return &a;
  return nullptr;
}

const ScenarioApp* Scenario::appById(std::int64_t id) const {
  for (const auto& a : apps_)
    if (a.id == id) return &a;
  return nullptr;
}

Answer Scenario::answer(const RecordedRequest& r) {
  switch (r.endpoint) {
    case Endpoint::Authenticate:
      return authenticate(r);
    case Endpoint::Search:
      return search(r, false);
    case Endpoint::Lookup:
      return search(r, true);
    case Endpoint::Ticket:
      return ticket(r);
    case Endpoint::Buy:
      return buy(r);
    case Endpoint::Package:
      return package(r);
    case Endpoint::Unknown:
      break;
  }
  // Requests classify could not place get a 404 that names the method and path.
  return textAnswer(404, "fake store: no endpoint at " + r.method + " " + r.path + "\n");
}

Answer Scenario::authenticate(const RecordedRequest& r) {
  // The authenticate address sends every login to the account's pod first.
  if (r.path == kAuthenticatePath) return authRedirect("https://" + r.host + podAuthenticatePath(pod_));

  // Every key the client sends on a pod login must be present, or the answer names the first
  // missing key.
  if (auto why = missingKeys(r, {"appleId", "attempt", "guid", "password", "rmp", "why"}); !why.empty())
    return malformed(why);
  const std::string& appleId = r.field("appleId")->text();
  const std::string& given = r.field("password")->text();
  const ScenarioAccount* account = nullptr;
  // The Apple ID is compared without regard to case; there is no break, so if two accounts match,
  // the last one is used.
  for (const auto& a : accounts_)
    if (lower(a.appleId) == lower(appleId)) account = &a;
  if (!account) return authFailure(kBadCredentialsType, kBadCredentialsMessage);
  if (account->disabled) return authDisabled();

  // With a code, the password and the code are sent joined together: password "secret" and code
  // "123456" must arrive as "secret123456".
  bool ok = account->authCode.empty() ? given == account->password : given == account->password + account->authCode;
  if (!ok) {
    // The password alone, for an account that has a code, asks for the code instead of reporting
    // bad credentials.
    if (!account->authCode.empty() && given == account->password) return authCodeRequired();
    return authFailure(kBadCredentialsType, kBadCredentialsMessage);
  }
  Answer a = authSuccess({.appleId = account->appleId,
                          .dsPersonId = account->dsPersonId,
                          .passwordToken = account->passwordToken,
                          .firstName = account->firstName,
                          .lastName = account->lastName,
                          .storeFront = account->storeFront});
  // The cookie name carries the dsPersonId and its value is the base64 of the password token.
  std::string cookie = "mz_at0-" + account->dsPersonId + "=" + base64Encode(account->passwordToken) + "; Path=/";
  // The Domain attribute is added only when the host has a parent domain the store hosts can
  // share, as sharedDomain decides.
  if (auto domain = sharedDomain(r.host); !domain.empty()) cookie += "; Domain=" + domain;
  a.setCookie(cookie + "; Secure");
  a.setCookie("itspod=" + std::to_string(pod_) + "; Path=/" +
              (sharedDomain(r.host).empty() ? "" : "; Domain=" + sharedDomain(r.host)));
  return a;
}

// The same code serves search and lookup; lookup matches the bundle id exactly, search matches a
// lowercase substring of the name.
Answer Scenario::search(const RecordedRequest& r, bool lookup) {
  std::string country = r.param("country");
  std::string term = lower(r.param("term"));
  std::string bundleId = r.param("bundleId");
  long long limit = 0;
  try {
    // stoll throws on a missing or non-numeric limit (including "" when absent), which gives a 400
    // with an error body.
    limit = std::stoll(r.param("limit"));
  } catch (const std::exception&) {
    return jsonAnswer(R"({"errorMessage":"Invalid value(s) for key(s): [limit]","queryParameters":{}})", 400);
  }
  std::vector<StoreApp> found;
  for (const auto& app : apps_) {
    bool inCountry =
        app.countries.empty() || std::find(app.countries.begin(), app.countries.end(), country) != app.countries.end();
    // An empty term matches nothing, rather than every app.
    bool matches = lookup ? app.bundleId == bundleId : !term.empty() && lower(app.name).find(term) != std::string::npos;
    // A limit of zero or less sets no cap; otherwise apps are taken in scenario order until limit
    // results are found.
    if (inCountry && matches && (limit <= 0 || static_cast<long long>(found.size()) < limit))
      found.push_back({app.id, app.bundleId, app.name, app.version, app.price});
  }
  return searchAnswer(found);
}

Answer Scenario::ticket(const RecordedRequest& r) {
  // The guid is required in the query as well as in the body.
  if (r.param("guid").empty()) return ticketFailure(kMalformedType, "fake store: the address lacks ?guid=");
  if (auto why = missingKeys(r, {"creditDisplay", "guid", "salableAdamId"}); !why.empty())
    return ticketFailure(kMalformedType, "fake store: " + why);
  const ScenarioAccount* account = accountByDsid(r.header("X-Dsid"));
  // An unknown or missing X-Dsid is answered as an expired password token.
  if (!account) return ticketPasswordTokenExpired();
  const Plist* adamId = r.field("salableAdamId");
  if (!adamId->isInteger()) return ticketFailure(kMalformedType, "fake store: salableAdamId is not an integer");
  const ScenarioApp* app = appById(adamId->integer());
  if (!app) return ticketFailure(kNotAvailableType, "This item is not available.");
  // An app the account holds no licence for gets the licence-required answer; the licence can come
  // from "owns" or from an earlier buy.
  if (!owns(account->dsPersonId, app->id)) return ticketLicenseRequired();

  // Without externalVersionId (or with an empty one) the latest version, the last in the list, is
  // served.
  const ScenarioVersion* version = &app->versions.back();
  if (const Plist* wanted = r.field("externalVersionId"); wanted && !wanted->text().empty()) {
    version = nullptr;
    for (const auto& v : app->versions)
      if (std::to_string(v.id) == wanted->text()) version = &v;
    if (!version) return ticketFailure(kNotAvailableType, "The requested version is not available.");
  }
  VersionInfo info{.bundleId = app->bundleId,
                   .name = app->name,
                   .displayVersion = version->displayVersion,
                   .releaseDate = version->releaseDate,
                   .externalVersionId = version->id,
                   .itemId = app->id};
  // The metadata lists every version id, oldest first, whichever version was chosen.
  for (const auto& v : app->versions) info.externalVersionIds.push_back(v.id);
  TicketItem item{.url = "https://" + r.host + std::string(kPackagePrefix) + std::to_string(app->id) + "/" +
                         std::to_string(version->id) + ".ipa",
                  .md5 = version->md5,
                  .sinfs = app->sinfs,
                  .metadata = versionMetadata(info)};
  // An app with no sinfs gets one made from the account and app, for example "sinf:1002:77".
  if (item.sinfs.empty()) item.sinfs.push_back({0, "sinf:" + account->dsPersonId + ":" + std::to_string(app->id)});
  return ticketAnswer({item});
}

Answer Scenario::buy(const RecordedRequest& r) {
  const ScenarioAccount* account = accountByDsid(r.header("X-Dsid"));
  // The account and token are checked before the body, so a stale token is reported even on a
  // malformed body.
  if (!account || r.header("X-Token") != account->passwordToken) return buyPasswordTokenExpired();
  if (auto why = missingKeys(r, {"guid", "pricingParameters", "salableAdamId", "price", "productType"}); !why.empty())
    return buyFailure(kMalformedType, "fake store: " + why);
  const Plist* adamId = r.field("salableAdamId");
  if (!adamId->isInteger()) return buyFailure(kMalformedType, "fake store: salableAdamId is not an integer");
  const ScenarioApp* app = appById(adamId->integer());
  if (!app) return buyFailure(kNotAvailableType, "This item is not available.");
  // Only free apps can be bought here.
  if (app->price > 0) return buyFailure(kMalformedType, "fake store: this scenario sells no paid apps");
  const std::string& params = r.field("pricingParameters")->text();
  if (params != app->pricingParameters) {
    // "STDQ" sent for an app expecting other parameters, such as "GAME", gets the
    // temporarily-unavailable answer; any other mismatch is malformed.
    if (params == "STDQ") return buyTemporarilyUnavailable();
    return buyFailure(kMalformedType, "fake store: unexpected pricingParameters " + params);
  }
  // Held for the insert only, so the licence check and the insert happen as one step.
  std::lock_guard lock(mu_);
  // emplace reports false when the pair already exists, so a second purchase of the same app gets
  // the licence-exists answer.
  if (!licences_.emplace(account->dsPersonId, app->id).second) return buyLicenseExists();
  return buySuccess();
}

Answer Scenario::package(const RecordedRequest& r) {
  for (const auto& app : apps_) {
    for (const auto& v : app.versions) {
      // The path is rebuilt for each version in the same form ticket() writes into its URL.
      std::string path = std::string(kPackagePrefix) + std::to_string(app.id) + "/" + std::to_string(v.id) + ".ipa";
      // A version with no package is not found even when its path matches.
      if (r.path == path && !v.package.empty()) return packageFile(v.package);
    }
  }
  return packageNotFound();
}

}  // namespace fakes
