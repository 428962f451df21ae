#include "app/url_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace app {

namespace {

// How a reaped child ended: nothing for a zero exit status, else the failure.
util::Error exitFailure(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return util::errorf("failed to open url: exit status %d", WEXITSTATUS(status));
  return util::errorf("failed to open url: signal: %d", WTERMSIG(status));
}

}  // namespace

util::Status openURL(const std::string& url, std::function<void(const util::Error&)> onFailure) {
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0)
    return util::fail(util::errorf("failed to open url: %s", std::strerror(rc)));
  int rc = 0;
  for (int fd : {0, 1, 2}) {
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of ours reaches the handler: not every library opens its descriptors with
  // close-on-exec, and the handler is another program (the browser, in the end).
  posix_spawnattr_t attr;
  if (rc == 0) rc = posix_spawnattr_init(&attr);
  const bool haveAttr = rc == 0;
#if defined(__APPLE__)
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv, environ);
  if (haveAttr) posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(util::errorf("failed to open url: exec: %q: %s", prog, std::strerror(rc)));

  std::thread([pid, onFailure = std::move(onFailure)] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (auto err = exitFailure(status); err && onFailure) onFailure(err);
  }).detach();
  return {};
}

}  // namespace app
