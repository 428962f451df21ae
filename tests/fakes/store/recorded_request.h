// What the fake store saw of one request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fakes/store/plist_value.h"

namespace fakes {

// The store services, told apart by method and path.
enum class Endpoint {
  Authenticate,  // POST .../WebObjects/MZFinance.woa/wa/authenticate (also under /pod/<n>)
  Search,        // GET /search
  Lookup,        // GET /lookup
  Ticket,        // POST /WebObjects/MZFinance.woa/wa/volumeStoreDownloadProduct?guid=...
  Buy,           // POST /WebObjects/MZFinance.woa/wa/buyProduct
  Package,       // GET /packages/...
  Unknown,       // anything else (answered 404 or 405, still recorded)
};

const char* endpointName(Endpoint e);

inline constexpr std::string_view kAuthenticatePath = "/WebObjects/MZFinance.woa/wa/authenticate";
inline constexpr std::string_view kTicketPath = "/WebObjects/MZFinance.woa/wa/volumeStoreDownloadProduct";
inline constexpr std::string_view kBuyPath = "/WebObjects/MZFinance.woa/wa/buyProduct";
inline constexpr std::string_view kSearchPath = "/search";
inline constexpr std::string_view kLookupPath = "/lookup";
inline constexpr std::string_view kPackagePrefix = "/packages/";

// "/pod/<n>" followed by the authenticate path: where a first login attempt is redirected.
std::string podAuthenticatePath(int pod);

// Which endpoint a method and path (without query) reach.
Endpoint classify(std::string_view method, std::string_view path);

struct RecordedRequest {
  Endpoint endpoint = Endpoint::Unknown;
  std::string method;
  std::string path;   // as sent, before the '?'
  std::string query;  // raw text after the '?', empty when none
  std::string host;   // the Host header
  // Every header as received: sorted by name without regard to case, repeated
  // headers in the order received, names as the client wrote them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::map<std::string, std::string> cookies;      // from the Cookie header(s)
  std::string body;                                // raw body bytes
  std::optional<Plist> plist;                      // the body read as a property list
  std::string plistError;                          // why it could not be read (body not empty)

  // First value of a header (name without regard to case), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  std::vector<std::string> headerValues(std::string_view name) const;
  // First value of a query parameter, or "".
  std::string param(const std::string& name) const;
  // A key of the body's top-level dictionary, or nullptr.
  const Plist* field(std::string_view key) const;
};

}  // namespace fakes
