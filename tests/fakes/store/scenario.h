// A whole store in one file: accounts, apps, versions, sinfs and packages, answering
// every endpoint the way the real services do for a client that follows the protocol.
// The file format is described at the top of main.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pkg/util/error.h"
#include "tests/fakes/store/answer.h"
#include "tests/fakes/store/recorded_request.h"

namespace fakes {

struct ScenarioAccount {
  std::string appleId{};  // matched without regard to case; answered as written here
  std::string password{};
  std::string authCode{};  // empty: no two-factor code is asked for
  std::string dsPersonId{};
  std::string passwordToken{};
  std::string firstName{};
  std::string lastName{};
  std::string storeFront = "143441-1,29";
  bool disabled = false;
  std::set<std::int64_t> owns{};  // app ids the account holds a licence for at start
};

struct ScenarioVersion {
  std::int64_t id = 0;           // external version identifier
  std::string displayVersion{};  // "bundleShortVersionString"
  std::string releaseDate{};     // RFC 3339 text
  std::string package{};         // path of the .ipa on disk; empty: 404 when fetched
  std::string md5{};             // of the package, computed at load
};

struct ScenarioApp {
  std::int64_t id = 0;
  std::string bundleId{};
  std::string name{};
  std::string version{};  // as search reports it
  double price = 0;
  std::vector<std::string> countries{};     // empty: every country
  std::string pricingParameters = "STDQ";   // "GAME": STDQ purchases answer "2059"
  std::vector<Sinf> sinfs{};                // empty: one sinf made from the account and app
  std::vector<ScenarioVersion> versions{};  // oldest first; the last is the latest
};

class Scenario {
 public:
  // Reads the JSON file; package paths are taken relative to its directory.
  static util::Result<std::shared_ptr<Scenario>> load(const std::string& path);
  // The same from JSON text, with package paths relative to baseDir.
  static util::Result<std::shared_ptr<Scenario>> parse(const std::string& json, const std::string& baseDir);

  // Answers any request (thread-safe); use as the fake store's fallback.
  Answer answer(const RecordedRequest& request);

  // Whether the account holds a licence for the app (changes with purchases).
  bool owns(const std::string& dsPersonId, std::int64_t appId) const;
  int pod() const { return pod_; }

 private:
  Answer authenticate(const RecordedRequest& r);
  Answer search(const RecordedRequest& r, bool lookup);
  Answer ticket(const RecordedRequest& r);
  Answer buy(const RecordedRequest& r);
  Answer package(const RecordedRequest& r);

  const ScenarioAccount* accountByDsid(const std::string& dsid) const;
  const ScenarioApp* appById(std::int64_t id) const;

  int pod_ = 25;
  std::vector<ScenarioAccount> accounts_;
  std::vector<ScenarioApp> apps_;

  mutable std::mutex mu_;
  std::set<std::pair<std::string, std::int64_t>> licences_;  // (dsPersonId, app id)
};

}  // namespace fakes
