// devbackend: the development backend. It serves the product account service KespA and
// service A's Time on loopback with mutual TLS, the way the application of this build calls
// them, keeps the accounts in a SQLite database and "e-mails" codes by printing them.
//
//   devbackend [--address 127.0.0.1|::1] [--port N] [--pki DIR] [--database FILE]
//
//   --address, --port  where to listen; default: the first backend endpoint that the
//                      application of this build dials (it must be a loopback address);
//                      --port alone listens on 127.0.0.1; port 0 takes a free one
//   --pki              folder with server.pem, server-key.pem and orlenth_ca.pem (the root
//                      that client certificates must chain to); default: the build's
//                      development PKI. The server certificate must be for the server name
//                      that the application of this build checks.
//   --database         default: $XDG_DATA_HOME/wendlecroft/devbackend-accounts.sqlite
//                      (~/.local/share when XDG_DATA_HOME is not set)
//
// Standard output, one line each, flushed at once:
//   accounts in <database>
//   listening on <address>:<port> for <server name>   (the address as endpoint lists write it)
//   code for <email>: <code>                            (every "e-mailed" code)
// SIGTERM or SIGINT stops it with status 0. A database that cannot be opened or is damaged:
// a message on standard error and status 1; bad arguments or a failure to listen: status 2
// (an address that another program listens on: the line "devbackend: <address> is in use by
// another program; stop it, or listen on another port with --port").
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <mutex>
#include <string>

#include "app/settings.h"
#include "devbackend/accounts.h"
#include "devbackend/grpc_server.h"
#include "devbackend/sqlite_store.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/string.h"

namespace {

int fail(int status, const std::string& why) {
  std::cerr << "devbackend: " << why << std::endl;
  return status;
}

int usage(const std::string& why) {
  return fail(2, why + "\nusage: devbackend [--address 127.0.0.1|::1] [--port N] [--pki DIR] [--database FILE]");
}

// The address as it goes into one line: control characters and the backslash as \xNN.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      out += "\\x" + util::hexLower(&c, 1);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether the PEM certificate in file (read through os) is for the TLS server name.
bool certificateIsFor(util::OperatingSystem& os, const std::string& file, const std::string& name) {
  auto pem = devbackend::readWholeFile(os, file);
  if (!pem) return false;
  BIO* in = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!in) return false;
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  if (!cert) return false;
  const bool ok = X509_check_host(cert, name.data(), name.size(), 0, nullptr) == 1;
  X509_free(cert);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = devbackend::flagValues(argc, argv, {"--address", "--port", "--pki", "--database"});
  if (!flags) return usage(flags.error().text());
  auto value = [&](const char* name) {
    auto it = flags->find(name);
    return it == flags->end() ? std::string() : it->second;
  };
  std::string address = value("--address"), port = value("--port"), database = value("--database");

  // The layer through which every file of this program is reached.
  const auto os = util::NewOperatingSystem();
  const app::settings::Settings& built = app::settings::current();
  if (address.empty() && port.empty()) {
    // The endpoint that the application of this build dials first.
    const std::string first = built.backendEndpoints.empty() ? "" : built.backendEndpoints.front();
    const size_t colon = first.rfind(':');
    const std::string host = colon == std::string::npos ? "" : first.substr(0, colon);
    if (host != "127.0.0.1" && host != "[::1]")
      return usage("the application of this build dials " + (first.empty() ? "no backend" : first) +
                   ", not a loopback address: give --port, or build with "
                   "-DWENDLECROFT_BACKEND_ENDPOINTS=\"127.0.0.1:PORT;[::1]:PORT\"");
    address = host == "[::1]" ? "::1" : host;
    port = first.substr(colon + 1);
  }
  auto listen =
      devbackend::listenOptions(address.empty() ? "127.0.0.1" : address, port.empty() ? "0" : port, value("--pki"));
  if (!listen) return usage(listen.error().text());
  const devbackend::GenericServer::Options& options = *listen;
  if (!certificateIsFor(*os, options.certFile, built.backendServerName))
    return usage("the server certificate " + options.certFile + " cannot be read or is not for " +
                 built.backendServerName + ", the server name that the application of this build checks");

  // Nothing this program makes is for anybody else.
  ::umask(077);
  if (database.empty()) {
    auto path = devbackend::defaultDatabasePath(*os);
    if (!path) return fail(1, path.error().text());
    database = *path;
  }
  auto store = devbackend::SqliteAccountStore::open(*os, database);
  if (!store) return fail(1, store.error().text());
  devbackend::AccountService service(**store);

  sigset_t stop = devbackend::blockStopSignals();

  std::mutex outMu;
  auto server = devbackend::GenericServer::start(
      *os, options, [&service, &outMu](const devbackend::Call& call, std::string* reply) {
        std::optional<devbackend::MailedCode> mailed;
        grpc::Status st = service.answer(call.method, call.request, reply, &mailed);
        if (mailed) {
          std::lock_guard lock(outMu);
          std::cout << "code for " << printable(mailed->email) << ": " << mailed->code << std::endl;
        }
        if (st.error_code() == grpc::StatusCode::INTERNAL) {
          std::lock_guard lock(outMu);
          std::cerr << "devbackend: " << call.method << ": " << st.error_message() << std::endl;
        }
        return st;
      });
  if (!server && util::is(server.error(), devbackend::kAddressInUse))
    return fail(2, server.error().text() + "; stop it, or listen on another port with --port");
  if (!server) return fail(2, server.error().text());
  {
    std::lock_guard lock(outMu);
    std::cout << "accounts in " << database << "\n"
              << "listening on " << (*server)->endpoint() << " for " << built.backendServerName << std::endl;
  }

  int sig = 0;
  sigwait(&stop, &sig);
  server->reset();
  std::cout.flush();
  return 0;
}
