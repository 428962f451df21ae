// fake_backend: the fake backend as a program, for end-to-end runs of the application.
//
//   fake_backend [--address 127.0.0.1|::1] [--port N] [--pki DIR] [--codes FILE|-]
//
//   --address  the loopback address to listen on (default 127.0.0.1); nothing else is taken
//   --port     the port (default 0: a free one)
//   --pki      folder with server.pem, server-key.pem and orlenth_ca.pem (the root that the
//              client certificate must chain to); default: the build's development PKI
//   --codes    where every e-mailed code goes, one line "code <email> <code>" each, flushed at
//              once: a file (appended to) or - for standard output
//
// Once it listens it prints "listening on <addr>:<port>" on standard output (the address as
// the channel's endpoint lists write it: 127.0.0.1:N or [::1]:N) and flushes. SIGTERM or SIGINT
// stops it; it then exits with status 0. Bad arguments or a failure to listen: a message on
// standard error and status 2.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "tests/fakes/backend/fake_backend.h"

namespace {

int usage(const std::string& why) {
  std::cerr << "fake_backend: " << why << "\n"
            << "usage: fake_backend [--address 127.0.0.1|::1] [--port N] [--pki DIR] [--codes FILE|-]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1", port = "0", pki, codes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value for " + arg);
    const std::string value = argv[++i];
    if (arg == "--address") address = value;
    else if (arg == "--port") port = value;
    else if (arg == "--pki") pki = value;
    else if (arg == "--codes") codes = value;
    else return usage("unknown argument " + arg);
  }
  if (address != "127.0.0.1" && address != "::1") return usage("the address must be 127.0.0.1 or ::1");
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535)
    return usage("bad port " + port);

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  fakes::GenericBackend::Options options;
  options.address = (address == "::1" ? "[::1]:" : "127.0.0.1:") + port;
  if (!pki.empty()) {
    options.certFile = pki + "/server.pem";
    options.keyFile = pki + "/server-key.pem";
    options.clientRootFile = pki + "/orlenth_ca.pem";
  }
  auto backend = fakes::FakeBackend::start(options);
  if (!backend) {
    std::cerr << "fake_backend: " << backend.error().text() << "\n";
    return 2;
  }

  std::mutex outMu;
  std::ofstream codeFile;
  if (!codes.empty() && codes != "-") {
    codeFile.open(codes, std::ios::app);
    if (!codeFile) {
      std::cerr << "fake_backend: cannot open " << codes << "\n";
      return 2;
    }
  }
  if (!codes.empty()) {
    std::ostream* out = codes == "-" ? &std::cout : &codeFile;
    (*backend)->setCodeSink([out, &outMu](const std::string& email, const std::string& code) {
      std::lock_guard lock(outMu);
      *out << "code " << email << " " << code << std::endl;
    });
  }

  {
    std::lock_guard lock(outMu);
    std::cout << "listening on " << (*backend)->endpoint() << std::endl;
  }

  int sig = 0;
  sigwait(&stop, &sig);
  backend->reset();
  std::cout.flush();
  return 0;
}
