// The store's answers as the typed HTTP layer decodes them. A missing key leaves its
// field empty or zero; keys a record does not name are ignored.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/appstore/app.h"
#include "pkg/appstore/records.h"
#include "pkg/http/client.h"
#include "pkg/http/decode.h"
#include "pkg/plist/plist.h"

namespace appstore {

// ---- authenticate ----

struct loginAddressResult {
  std::string FirstName;  // "firstName"
  std::string LastName;   // "lastName"
  static util::Result<loginAddressResult> fromPlist(const plist::PlistValue& v);
};

struct loginAccountResult {
  std::string Email;           // "appleId"
  loginAddressResult Address;  // "address"
  static util::Result<loginAccountResult> fromPlist(const plist::PlistValue& v);
};

struct loginResult {
  std::string FailureType;          // "failureType"
  std::string CustomerMessage;      // "customerMessage"
  loginAccountResult Account;       // "accountInfo"
  std::string DirectoryServicesID;  // "dsPersonId"
  std::string PasswordToken;        // "passwordToken"
  static util::Result<loginResult> fromPlist(const plist::PlistValue& v);
};

// ---- search and lookup ----

// One App from its JSON keys "trackId", "bundleId", "trackName", "version", "price".
util::Result<App> appFromJson(const nlohmann::json& j);

// A result is an app when it is an object with a track identifier ("trackId" not null);
// other results are skipped.
struct searchResult {
  int Count = 0;             // "resultCount"
  std::vector<App> Results;  // "results", the apps among them
  static util::Result<searchResult> fromJson(const nlohmann::json& j);
  // Keeps, while the answer is read, "resultCount" and the first req.MaxResults apps of
  // "results" with the keys of an App; nothing else of the answer is built.
  static nlohmann::json::parser_callback_t jsonFilter(const http::Request& req);
};

// ---- buyProduct ----

struct purchaseResult {
  std::string FailureType;      // "failureType"
  std::string CustomerMessage;  // "customerMessage"
  std::string JingleDocType;    // "jingleDocType"
  int64_t Status = 0;           // "status"
  static util::Result<purchaseResult> fromPlist(const plist::PlistValue& v);
};

// ---- volumeStoreDownloadProduct: the download ticket ----

// One Sinf from its keys "id" (integer) and "sinf" (data).
util::Result<Sinf> sinfFromPlist(const plist::PlistValue& v);

struct downloadItemResult {
  std::string HashMD5;               // "md5"
  std::string URL;                   // "URL"
  std::vector<Sinf> Sinfs;           // "sinfs"
  plist::PlistValue::Dict Metadata;  // "metadata"
  static util::Result<downloadItemResult> fromPlist(const plist::PlistValue& v);
};

struct downloadResult {
  std::string FailureType;                // "failureType"
  std::string CustomerMessage;            // "customerMessage"
  std::vector<downloadItemResult> Items;  // "songList"
  static util::Result<downloadResult> fromPlist(const plist::PlistValue& v);
};

}  // namespace appstore
