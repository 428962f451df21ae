// The one gRPC channel to the backend: mutual TLS with the built-in root, client certificate
// and key, the fixed endpoints, keepalive, the relay dialer and the default service
// configuration (wait for ready, retries of UNAVAILABLE). The deadline of every call is the
// clients' (tolvaneclient/pb/call.h).
#pragma once

#include <grpcpp/channel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/util/error.h"
#include "tolvaneclient/backend_settings.h"

namespace tolvane {

// One endpoint of the backend: "a.b.c.d:port" or "[v6]:port", and its TLS server name.
struct ResolverAddress {
  std::string Addr;
  std::string ServerName;
};

// The channel's fixed-address resolver. It belongs to one channel, resolves nothing and
// only reports the addresses it was made with. The transport cannot take a resolver of
// ours, so this is the record of what the channel was given: the relay that the channel
// really connects to dials these addresses in order.
class Resolver {
 public:
  Resolver(std::string scheme, std::vector<ResolverAddress> addresses)
      : scheme_(std::move(scheme)), addresses_(std::move(addresses)) {}
  const std::string& Scheme() const { return scheme_; }
  // The target text of the channel: the scheme followed by ":///unused".
  std::string Target() const { return scheme_ + ":///unused"; }
  // The state that the resolver reports when the channel starts it.
  const std::vector<ResolverAddress>& Addresses() const { return addresses_; }

 private:
  std::string scheme_;
  std::vector<ResolverAddress> addresses_;
};

inline constexpr std::string_view ResolverScheme = "whatever";

// Names of the built-in files, read in this order.
inline constexpr std::string_view RootCertFile = "static/orlenth_ca.pem";
inline constexpr std::string_view ClientKeyFile = "static/orlenth_client_cert_key.pem";
inline constexpr std::string_view ClientCertFile = "static/orlenth_client_cert.pem";

// The default service configuration, in the key spelling that the transport accepts.
extern const char* const DefaultServiceConfig;

extern const util::Error ErrParseRootCertificate;  // "failed to parse root certificate"
extern const util::Error ErrCreateChannel;         // the transport refused the channel

struct GRPCClient {
  std::shared_ptr<grpc::Channel> channel;  // keeps its relay alive as long as it lives
  std::shared_ptr<Resolver> resolver;
};

// The built-in endpoints: each of backend.endpoints with backend.serverName.
std::vector<ResolverAddress> builtInEndpoints(const BackendSettings& backend);

// Builds the channel to the backend of the caller's settings; TLS checks backend.serverName.
// No list selects the built-in endpoints (builtInEndpoints(backend)); a given list, even an
// empty one, is used unchanged. Nothing connects until the first call.
util::Result<GRPCClient> GetGRPCClient(const BackendSettings& backend,
                                       std::optional<std::vector<ResolverAddress>> addresses = std::nullopt);

// The same with another source of the three files (tests pass a test PKI).
using FileReader = std::function<util::Result<std::string>(std::string_view name)>;
util::Result<GRPCClient> GetGRPCClient(const FileReader& readFile, const BackendSettings& backend,
                                       std::optional<std::vector<ResolverAddress>> addresses = std::nullopt);

// Checks that cert (PEM, leaf first) and key (PEM) form a key pair; returns "" or the error.
util::Status checkKeyPair(std::string_view certPem, std::string_view keyPem);
// The certificates of a PEM text that parse, written again as PEM; fails with
// ErrParseRootCertificate when there are none.
util::Result<std::string> rootCertificates(std::string_view pem);

}  // namespace tolvane
