#include "app/account_token.h"

#include <chrono>
#include <thread>

#include "app/backend.h"
#include "app/dependencies.h"
#include "app/page_state.h"
#include "app/settings.h"
#include "app/token_file.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/unreadable_file.h"
#include "token/token.h"

namespace app {
namespace {

// The backend's answer to a token it does not know (any more).
bool tokenRefused(const util::Error& err) { return err.text().find("Unauthorized") != std::string::npos; }

// The call's own deadline ended it: no connection could be made in time (nothing listens,
// the backend is unreachable, the relay's dial timed out) or the peer said nothing. That is
// no answer, unlike an error status that the backend sent (Unavailable after the channel's
// retries included). Told apart by the text: the error comes from the backend module, whose
// error values are not this program's (backend_module.h).
bool noAnswerInTime(const util::Error& err) { return err.text() == pb::kDeadlineExceededText; }

// Between two lookups that got no answer. Each lookup waits for a connection until its
// deadline, so the backend is reached soon after it is back; the pause only spaces the calls.
constexpr std::chrono::seconds kPauseBeforeLookingUpAgain{1};

}  // namespace

util::Status restoreAccount(std::chrono::milliseconds lookupDeadline) {
  if (auto st = ensureKespClient(); !st) return st;
  util::OperatingSystem& os = *dependencies.OS;
  auto path = tokenFilePath(os);
  if (!path) return util::fail(path.error());
  // What stands there before it is read: only that is put out of the way, not a token file
  // that a sign-in wrote since.
  auto found = os.Lstat(*path);
  auto sealed = readTokenFile(os, *path);
  if (!sealed) {
    if (os.IsNotExist(sealed.error())) return {};
    // A directory, a FIFO or the like (not waited on), a file past the limit or one this user
    // may not open: no start could read it, so it is put out of the way.
    if (util::isUnreadableFile(sealed.error())) return util::moveAsideUnreadable(os, *path, found);
    return util::fail(sealed.error());
  }
  auto id = readMachineId(os);
  if (!id) return util::fail(id.error());
  auto opened = token::Decrypt(*id, settings::current().tokenLabel, *sealed);
  if (!opened) {
    // Damaged, or sealed under another machine identifier: no start could ever open it. Like
    // a token that the backend refused, it is put out of the way and the user signs in again.
    return util::moveAsideUnreadable(os, *path, found);
  }
  std::string accountToken = opened->text;
  withState([&](PageState& s) { s.accountToken = accountToken; });

  pb::Token lookup;
  lookup.Token_ = accountToken;
  // The one call that waits for the backend: while no answer comes, the busy page stays and
  // the lookup is made again. Closing the window ends the process meanwhile (ui::exitProcess).
  auto lookUp = [&] {
    util::Result<pb::KespUser> answer;
    callWithin(lookupDeadline, [&](grpc::ClientContext* ctx) { answer = kespClient->KespGetAuth(ctx, lookup); });
    return answer;
  };
  auto user = lookUp();
  while (!user && noAnswerInTime(user.error())) {
    std::this_thread::sleep_for(kPauseBeforeLookingUpAgain);
    user = lookUp();
  }
  if (user) {
    withState([&](PageState& s) { s.currentUser = {user->ID, user->Email}; });
    return {};
  }
  if (tokenRefused(user.error())) {
    if (auto st = os.Remove(*path); !st) return st;
    return {};
  }
  return util::fail(user.error());
}

util::Status keepAccountToken(const std::string& accountToken) {
  auto id = readMachineId(*dependencies.OS);
  if (!id) return util::fail(id.error());
  auto sealed = token::Encrypt(*id, settings::current().tokenLabel, accountToken);
  if (!sealed) return util::fail(sealed.error());
  auto path = tokenFilePath(*dependencies.OS);
  if (!path) return util::fail(path.error());
  return writeTokenFile(*dependencies.OS, *path, *sealed);
}

}  // namespace app
