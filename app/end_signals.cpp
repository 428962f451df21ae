#include "app/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "ui/window.h"

namespace app {
namespace {

// The handler only wakes the thread below: leaving the process (flushing the standard
// streams) is nothing a signal handler may do.
int endWake = -1;

void onEndSignal(int) {
  int saved = errno;
  char c = 0;
  while (::write(endWake, &c, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace

void endOnSignals() {
  int fds[2];
  if (::pipe(fds) != 0) return;  // the signals keep their default action
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a handler never waits: one byte is enough
  endWake = fds[1];
  std::thread([woken = fds[0]] {
    char c = 0;
    while (::read(woken, &c, 1) < 0 && errno == EINTR) {
    }
    ui::exitProcess(0);
  }).detach();
  struct sigaction end {};
  end.sa_handler = onEndSignal;
  sigemptyset(&end.sa_mask);
  end.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction was {};
    if (::sigaction(number, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) ::sigaction(number, &end, nullptr);
  }
}

}  // namespace app
