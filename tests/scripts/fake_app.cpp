// The application as scripts/run sees it, for its tests: a program of its own (so that
// /proc/<pid>/exe names it) that prints "the window ran". With FAKE_PIDS set it writes its pid
// into $FAKE_PIDS/app; with FAKE_APP_REACH it reads the line that the backend at the port in
// build-run/devbackend/port answers and prints "the window reached <line>"; with FAKE_APP_STAY
// it stays open, like a window, until a signal ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main() {
  std::cout << "the window ran" << std::endl;
  if (const char* pids = std::getenv("FAKE_PIDS")) {
    const std::string file = std::string(pids) + "/app";
    std::ofstream(file + ".new") << ::getpid() << "\n";
    std::filesystem::rename(file + ".new", file);
  }
  if (std::getenv("FAKE_APP_REACH")) {
    int port = 0;
    std::ifstream("build-run/devbackend/port") >> port;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("fake app: connect");
      return 2;
    }
    std::string line;
    for (char c; ::read(fd, &c, 1) == 1 && c != '\n';) line += c;
    std::cout << "the window reached " << line << std::endl;
  }
  if (std::getenv("FAKE_APP_STAY"))
    for (;;) ::pause();
  return 0;
}
