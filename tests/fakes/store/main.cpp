// fake_store: the fake store as a program, for end-to-end tests of the application.
//
//   fake_store --cert server.pem --key server-key.pem --scenario store.json
//              [--port N] [--address 127.0.0.1|::1] [--log requests.jsonl]
//
// It serves HTTPS on the loopback address (port 0 or no --port: an ephemeral port), prints
// one line "listening on https://<address>:<port>" on standard output once it accepts
// connections, and runs until SIGTERM or SIGINT. Every store host name resolves to this one
// port; requests are told apart by path. With --log every request is appended to the file as
// one JSON object per line: endpoint, method, path, query, headers ([name, value] pairs),
// cookies, body (raw text) and plist (the body read as a property list; data values as
// {"data": base64}).
//
// The scenario is a JSON object:
//
//   {
//     "pod": 25,                          first login attempts are redirected to /pod/<pod>/...
//     "accounts": [{
//       "appleId": "Jane@Example.com",    matched without regard to case, answered as written
//       "password": "secret",
//       "authCode": "123456",             optional: the login then asks for this code
//       "dsPersonId": "1000000001",
//       "passwordToken": "tok",           optional, default "token-<dsPersonId>"
//       "firstName": "Jane", "lastName": "Doe",           optional
//       "storeFront": "143441-1,29",      optional, the X-Set-Apple-Store-Front header
//       "disabled": false,                optional: true answers "Your account is disabled."
//       "owns": [42]                      optional: app ids licensed from the start
//     }],
//     "apps": [{
//       "id": 42, "bundleId": "com.example.app", "name": "Example",
//       "version": "2.0", "price": 0,     as search and lookup report it
//       "countries": ["US"],              optional: only these search countries find it
//       "pricingParameters": "STDQ",      optional: "GAME" makes an STDQ purchase answer "2059"
//       "sinfs": [{"id": 0, "data": "<base64>"}],  optional: default one sinf
//                                         "sinf:<dsPersonId>:<app id>" per account
//       "versions": [{                    oldest first; the last one is the latest
//         "id": 800,                      external version identifier
//         "displayVersion": "1.0",
//         "releaseDate": "2020-01-01T00:00:00Z",
//         "package": "pkgs/1.0.ipa"       relative to the scenario file's directory
//       }]
//     }]
//   }
//
// How it answers:
// - authenticate at /WebObjects/MZFinance.woa/wa/authenticate: 302 to the pod path on the
//   host that the request named. At the pod path: unknown Apple ID or wrong password gives
//   failure type "-20101"; a disabled account its message; the right password of an account
//   with an authCode the bad-login message that asks for the code; the password followed by
//   the code (or the password alone without authCode) succeeds with the storefront header,
//   the password token and the cookies mz_at0-<dsPersonId> and itspod (for the parent domain
//   of the host).
// - search: apps whose name holds the term (without regard to case) in that country, up to the
//   limit; lookup: the app with that bundleId.
// - volumeStoreDownloadProduct: the account by the X-Dsid header (unknown: "2034"); an app not
//   licensed to it: "9610"; otherwise one item for the asked externalVersionId (absent or
//   empty: the latest) with the version metadata, the sinfs and the package address
//   https://<host>/packages/<app id>/<version id>.ipa. Unknown app or version: "1010".
// - buyProduct: X-Dsid and X-Token must match an account ("2034" otherwise); licences the app
//   (status 0), or status 500 when it is already licensed.
// - packages: the version's file, streamed; anything else a 404 HTML page.
// A request that lacks what the protocol needs gets failure type "5002" with a message
// starting "fake store: ".

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/store/base64.h"
#include "tests/fakes/store/fake_store.h"
#include "tests/fakes/store/scenario.h"

namespace {

nlohmann::json plistJson(const fakes::Plist& p) {
  using K = fakes::Plist::Kind;
  switch (p.kind()) {
    case K::String:
      return p.text();
    case K::Integer:
      return p.integer();
    case K::Boolean:
      return p.boolValue();
    case K::Real:
      return p.realValue();
    case K::Data:
      return {{"data", fakes::base64Encode(p.text())}};
    case K::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& item : p.items()) a.push_back(plistJson(item));
      return a;
    }
    case K::Dict: {
      nlohmann::json o = nlohmann::json::object();
      for (size_t i = 0; i < p.keys().size(); ++i) o[p.keys()[i]] = plistJson(p.items()[i]);
      return o;
    }
  }
  return nullptr;
}

std::string logLine(const fakes::RecordedRequest& r) {
  nlohmann::json j = {{"endpoint", fakes::endpointName(r.endpoint)},
                      {"method", r.method},
                      {"path", r.path},
                      {"query", r.query},
                      {"headers", r.headers},
                      {"cookies", r.cookies},
                      {"body", r.body}};
  j["plist"] = r.plist ? plistJson(*r.plist) : nlohmann::json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int usage(const char* why) {
  std::fprintf(stderr,
               "fake_store: %s\nusage: fake_store --cert FILE --key FILE --scenario FILE [--port N] "
               "[--address 127.0.0.1|::1] [--log FILE]\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fakes::FakeStoreOptions options;
  std::string scenarioPath, logPath;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    std::string value = argv[++i];
    if (arg == "--cert") {
      options.certPath = value;
    } else if (arg == "--key") {
      options.keyPath = value;
    } else if (arg == "--scenario") {
      scenarioPath = value;
    } else if (arg == "--log") {
      logPath = value;
    } else if (arg == "--address") {
      options.address = value;
    } else if (arg == "--port") {
      try {
        size_t used = 0;
        options.port = std::stoi(value, &used);
        if (used != value.size() || options.port < 0 || options.port > 65535) throw std::out_of_range(value);
      } catch (const std::exception&) {
        return usage(("bad port " + value).c_str());
      }
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (options.certPath.empty() || options.keyPath.empty() || scenarioPath.empty())
    return usage("--cert, --key and --scenario are required");

  auto scenario = fakes::Scenario::load(scenarioPath);
  if (!scenario) {
    std::fprintf(stderr, "fake_store: %s\n", scenario.error().text().c_str());
    return 1;
  }

  // Signals are taken by sigwait below, so block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto store = fakes::FakeStore::start(options);
  if (!store) {
    std::fprintf(stderr, "fake_store: %s\n", store.error().text().c_str());
    return 1;
  }
  (*store)->setFallback([s = *scenario](const fakes::RecordedRequest& r) { return s->answer(r); });

  std::ofstream log;
  std::mutex logMu;
  if (!logPath.empty()) {
    log.open(logPath, std::ios::app);
    if (!log) {
      std::fprintf(stderr, "fake_store: cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
      return 1;
    }
    (*store)->setObserver([&](const fakes::RecordedRequest& r) {
      std::lock_guard lock(logMu);
      log << logLine(r) << std::endl;
    });
  }

  std::string shown = options.address == "::1" ? "[::1]" : options.address;
  std::printf("listening on https://%s:%d\n", shown.c_str(), (*store)->port());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  (*store)->stop();
  (*store)->setObserver(nullptr);
  return 0;
}
