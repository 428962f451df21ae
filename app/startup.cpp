#include "app/startup.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "app/download_dir.h"
#include "app/settings.h"
#include "pkg/appstore/appstore.h"
#include "pkg/credstore/credstore.h"
#include "pkg/http/cookiejar.h"
#include "pkg/keychain/keychain.h"
#include "pkg/log/logger.h"
#include "pkg/log/writer.h"
#include "pkg/util/machine.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/unreadable_file.h"

namespace app {

const char* const kPassphraseRequired =
    "keychain passphrase is required when not running in interactive mode; use the "
    "\"--keychain-passphrase\" flag";

std::string configDirectory(const std::string& home) {
  return home.empty() ? std::string(".wendlecrest") : home + "/.wendlecrest";
}

util::Status createConfigDirectory(util::OperatingSystem& os, const util::Machine& machine) {
  std::string path = configDirectory(machine.HomeDirectory());
  auto found = os.Lstat(path);
  auto st = os.Stat(path);
  if (st && st->isDir) return {};
  if (!st && !os.IsNotExist(st.error())) return util::fail(util::errorf("could not read metadata: %w", st.error()));
  // Not a directory, or nothing that Stat can follow (a link to nothing stands there too): what
  // was found there is moved aside like a file that cannot be read, and the directory is made.
  // A directory that another start made meanwhile is what is needed, and it stays.
  if (auto moved = util::moveAsideUnreadable(os, path, found); !moved)
    return util::fail(util::errorf("failed to create config directory: %w", moved.error()));
  if (auto mk = os.MkdirAll(path, 0700); !mk)
    return util::fail(util::errorf("failed to create config directory: %w", mk.error()));
  return {};
}

util::Result<std::shared_ptr<http::CookieJar>> newCookieJar(const std::shared_ptr<util::OperatingSystem>& os,
                                                            const util::Machine& machine) {
  const std::string path = configDirectory(machine.HomeDirectory()) + "/cookies";
  const std::string lockPath = path + ".lock";
  constexpr int kRounds = 3;  // the lock file, the cookie file, then the jar
  for (int round = 1;; ++round) {
    // What stands at each name before the jar looks at it: only that is moved aside, not what
    // another start put there since (its cookie file, the lock file that it holds).
    auto lockFound = os->Lstat(lockPath);
    auto fileFound = os->Lstat(path);
    auto jar = http::openCookieJar(os, path);
    if (jar || round == kRounds) return jar;
    util::Status moved;
    if (util::is(jar.error(), http::ErrNotLockFile)) {
      moved = util::moveAsideUnreadable(*os, lockPath, lockFound);
    } else if (util::is(jar.error(), http::ErrNotCookieFile) || util::is(jar.error(), http::ErrCannotOpenCookieFile)) {
      auto lock = http::CookieFileLock::acquire(os, path, http::CookieJarOptions{}.lockTimeout);
      if (!lock) return util::fail(lock.error());
      moved = util::moveAsideUnreadable(*os, path, fileFound);
    } else {
      return jar;
    }
    if (!moved) return util::fail(moved.error());
  }
}

void PassphraseHolder::set(std::string passphrase) {
  std::lock_guard lock(mu_);
  passphrase_ = std::move(passphrase);
}

void PassphraseHolder::clear() {
  std::lock_guard lock(mu_);
  passphrase_.reset();
}

util::Result<std::string> PassphraseHolder::get() const {
  std::lock_guard lock(mu_);
  if (passphrase_) return *passphrase_;
  return util::fail(util::newError(kPassphraseRequired));
}

PassphraseHolder& keychainPassphrase() {
  static PassphraseHolder holder;
  return holder;
}

namespace {

std::shared_ptr<wlog::Logger> newLogger() {
  return wlog::NewLogger(false, wlog::NewSyncWriter(wlog::NewFdSink(1, "/dev/stdout")));
}

util::Result<std::shared_ptr<keychain::Keychain>> newKeychain(std::shared_ptr<util::OperatingSystem> os,
                                                              const util::Machine& machine) {
  credstore::Config config;
  config.allowedBackends = {std::string(credstore::kKeychainBackend), std::string(credstore::kSecretServiceBackend),
                            std::string(credstore::kFileBackend)};
  config.serviceName = "wendlecrest-auth.service";
  config.fileDir = configDirectory(machine.HomeDirectory());
  config.filePasswordFunc = [](const std::string&) { return keychainPassphrase().get(); };
  auto ring = credstore::Open(std::move(os), config);
  if (!ring) return util::fail(ring.error());
  return keychain::New(std::move(*ring));
}

// The store's hosts, and the extra CA and resolve overrides of its transport, from this
// program's settings (a test build's overrides; both are empty in the shipped program).
appstore::StoreHosts storeHosts(const settings::Settings& s) {
  return {.authHost = s.storeAuthHost, .downloadPrefix = s.storeDownloadPrefix, .searchHost = s.storeSearchHost};
}

http::ClientOptions storeClientOptions(const settings::Settings& s) {
  return {.caFile = s.storeCaFile, .resolve = s.storeResolve};
}

}  // namespace

util::Result<Dependencies> newDependencies(std::shared_ptr<util::OperatingSystem> os) {
  Dependencies d;
  d.Logger = newLogger();
  d.OS = std::move(os);
  d.Machine = util::machine::New(d.OS);
  // First, so that the cookie file's lock and the credentials store's files find a directory.
  if (auto st = createConfigDirectory(*d.OS, *d.Machine); !st) return util::fail(st.error());
  auto jar = newCookieJar(d.OS, *d.Machine);
  if (!jar) return util::fail(jar.error());
  d.CookieJar = std::move(*jar);
  auto kc = newKeychain(d.OS, *d.Machine);
  if (!kc) return util::fail(kc.error());
  d.Keychain = std::move(*kc);
  d.AppStore = appstore::NewAppStore(d.Keychain, d.CookieJar, d.OS, d.Machine, storeHosts(settings::current()),
                                     storeClientOptions(settings::current()));
  d.DownloadDirectory = userDownloadDirectory(*d.OS);
  return d;
}

std::string standardLogLine(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void logToStderr(const std::string& text) {
  std::string line = standardLogLine(text);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace app
