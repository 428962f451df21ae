/*
 * Maps a request's method and path to an endpoint and answers lookups on a recorded request.
 * classify checks the path first and the method second, so each known path belongs to exactly one
 * endpoint; endpointName gives the text form of an endpoint. Header lookups compare names without
 * regard to case; param and field return an empty value or nullptr when the item is absent.
 */
#include "tests/fakes/store/recorded_request.h"

#include <strings.h>

namespace fakes {

// The text is what the request log shows, for example "authenticate" for the login endpoint.
const char* endpointName(Endpoint e) {
  switch (e) {
    case Endpoint::Authenticate:
      return "authenticate";
    case Endpoint::Search:
      return "search";
    case Endpoint::Lookup:
      return "lookup";
    case Endpoint::Ticket:
      return "volumeStoreDownloadProduct";
    case Endpoint::Buy:
      return "buyProduct";
    case Endpoint::Package:
      return "package";
    case Endpoint::Unknown:
      break;
  }
  return "unknown";
}

std::string podAuthenticatePath(int pod) { return "/pod/" + std::to_string(pod) + std::string(kAuthenticatePath); }

namespace {

// Accepts "/pod/<digits>" plus the authenticate path; for
// "/pod/25/WebObjects/MZFinance.woa/wa/authenticate" the middle segment is "25".
bool isPodAuthenticate(std::string_view path) {
  constexpr std::string_view prefix = "/pod/";
  if (!path.starts_with(prefix) || !path.ends_with(kAuthenticatePath)) return false;
  std::string_view pod = path.substr(prefix.size(), path.size() - prefix.size() - kAuthenticatePath.size());
  // "/pod//WebObjects/..." leaves an empty segment and is refused.
  if (pod.empty()) return false;
  for (char c : pod)
    if (c < '0' || c > '9') return false;
  return true;
}

bool equalFold(std::string_view a, std::string_view b) {
  // The size check comes first, so strncasecmp only reads as many bytes as both views hold and
  // "Host" never matches "Hostname".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Every route's match is computed up front, but only the first route whose path matches decides
// the result.
Endpoint classify(std::string_view method, std::string_view path) {
  struct Route {
    Endpoint endpoint;
    std::string_view method;
    bool matches;
  };
  const Route routes[] = {
      {Endpoint::Authenticate, "POST", path == kAuthenticatePath || isPodAuthenticate(path)},
      {Endpoint::Search, "GET", path == kSearchPath},
      {Endpoint::Lookup, "GET", path == kLookupPath},
      {Endpoint::Ticket, "POST", path == kTicketPath},
      {Endpoint::Buy, "POST", path == kBuyPath},
      {Endpoint::Package, "GET", path.starts_with(kPackagePrefix) && path.size() > kPackagePrefix.size()},
  };
  for (const auto& r : routes)
    if (r.matches) return method == r.method ? r.endpoint : Endpoint::Unknown;
  return Endpoint::Unknown;
}

// Returns the first header whose name matches without regard to case; an absent header and one
// with an empty value both give "", which is why hasHeader exists.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return v;
  return "";
}

bool RecordedRequest::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) return true;
  return false;
}

// Collects the values of repeated headers such as Set-Cookie in the order they are stored.
std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

std::string RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  // An absent parameter and an empty one read alike as "".
  return it == params.end() ? "" : it->second;
}

// nullptr when the body did not parse as a property list, as well as when the key is absent.
const Plist* RecordedRequest::field(std::string_view key) const { return plist ? plist->find(key) : nullptr; }

}  // namespace fakes
