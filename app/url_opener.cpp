#include "app/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace app {

util::Status openURL(const std::string& url) {
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return util::fail(util::errorf("failed to open url: exec: %q: %s", prog, std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return util::fail(util::errorf("failed to open url: wait: %s", std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return util::fail(util::errorf("failed to open url: exit status %d", WEXITSTATUS(status)));
  return util::fail(util::errorf("failed to open url: signal: %d", WTERMSIG(status)));
}

}  // namespace app
