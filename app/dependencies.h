// What the jobs work with: the dependencies built at start-up, and the backend client that
// the first backend job makes.
#pragma once

#include <memory>
#include <string>

#include "pkg/util/error.h"

namespace appstore {
class AppStore;
}
namespace http {
class CookieJar;
}
namespace keychain {
class Keychain;
}
namespace pb {
class KespAClient;
}
namespace util {
class Machine;
class OperatingSystem;
}  // namespace util
namespace wlog {
class Logger;
}

namespace app {

struct Dependencies {
  std::shared_ptr<wlog::Logger> Logger;
  std::shared_ptr<util::OperatingSystem> OS;
  std::shared_ptr<util::Machine> Machine;
  std::shared_ptr<http::CookieJar> CookieJar;
  std::shared_ptr<keychain::Keychain> Keychain;
  std::shared_ptr<appstore::AppStore> AppStore;
  // Where packages are downloaded to (download_dir.h), from the environment at start.
  std::string DownloadDirectory;
};

// Set at start-up, before any job runs.
extern Dependencies dependencies;

// The backend client: made by the first backend job, used only on the job worker.
extern std::shared_ptr<pb::KespAClient> kespClient;

// Makes kespClient when it does not exist yet (worker only).
util::Status ensureKespClient();

}  // namespace app
