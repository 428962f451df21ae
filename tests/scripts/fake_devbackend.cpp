// The development backend as scripts/run sees it, for its tests: a program of its own (so that
// /proc/<pid>/exe names it) that listens on 127.0.0.1 at the port in the file "port" beside it
// (or at the port given as its argument), prints "listening on 127.0.0.1:<port>", answers
// every connection with the line "backend <pid>" and ends with status 0 on SIGTERM or SIGINT.
// With FAKE_PIDS set it writes its pid into $FAKE_PIDS/backend once it listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

volatile std::sig_atomic_t stopped = 0;

void onStop(int) { stopped = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string port;
  if (argc > 1) {
    port = argv[1];
  } else {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    const std::string path(self, size_t(n));
    std::ifstream(path.substr(0, path.rfind('/')) + "/port") >> port;
  }
  const int number = std::atoi(port.c_str());
  if (number <= 0 || number > 65535) {
    std::cerr << "fake devbackend: no port" << std::endl;
    return 2;
  }

  struct sigaction sa {};
  sa.sa_handler = onStop;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(number));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    std::cerr << "fake devbackend: cannot listen on 127.0.0.1:" << number << std::endl;
    return 2;
  }
  if (const char* pids = std::getenv("FAKE_PIDS")) std::ofstream(std::string(pids) + "/backend") << ::getpid() << "\n";
  std::cout << "listening on 127.0.0.1:" << number << " for backend.wendlecroft.test" << std::endl;

  const std::string answer = "backend " + std::to_string(::getpid()) + "\n";
  while (!stopped) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // a signal or the time-out: look at stopped again
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    if (::write(c, answer.data(), answer.size()) < 0) std::perror("fake devbackend: write");
    ::close(c);
  }
  ::close(fd);
  return 0;
}
