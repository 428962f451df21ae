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
  auto flags = devbackend::flagValues(argc, argv, {"--address", "--port", "--pki", "--codes"});
  if (!flags) return usage(flags.error().text());
  auto value = [&](const char* name, const char* otherwise) {
    auto it = flags->find(name);
    return it == flags->end() ? std::string(otherwise) : it->second;
  };
  const std::string codes = value("--codes", "");
  auto options = devbackend::listenOptions(value("--address", "127.0.0.1"), value("--port", "0"), value("--pki", ""));
  if (!options) return usage(options.error().text());

  sigset_t stop = devbackend::blockStopSignals();
  auto backend = fakes::FakeBackend::start(*options);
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
