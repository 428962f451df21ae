#include "tolvaneclient/grpc.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>

#include "tolvaneclient/dial.h"
#include "tolvaneclient/relay.h"
#include "tolvaneclient/static_files.h"

namespace tolvane {

// The transport's service configuration keys are camelCase and case-sensitive: a key spelled
// "MaxAttempts" is rejected and leaves the channel lame, so the keys below are written the
// transport's way. The pick-first "shuffle_address_list" option is read by no transport here
// and changes nothing, as intended: the endpoints are tried in list order (IPv4 first).
//
// Retries: at most 5 attempts in all, only for UNAVAILABLE. The transport's back-off differs
// from a uniformly random wait in [0, min(1 s × 2^(n−1), 5 s)]: the n-th retry waits
// min(1 s × 2^(n−1), 5 s) with ±20 % jitter, i.e. about 1, 2, 4 and 5 seconds.
//
// No retry throttling: measured with this transport, successful unary calls give no token
// back (the call is committed when its answer arrives, before its status is looked at), so a
// bucket of 10 with ratio 1 only ever falls, and after five failed attempts the channel would
// never retry again for the rest of its life.
//
// No "timeout" either: measured with this transport, the deadline it derives from it ends
// 1.1 to 1.5 s before the time given; the call layer sets each call's deadline itself.
const char* const DefaultServiceConfig = R"({
	"loadBalancingConfig": [{"pick_first": {"shuffle_address_list": true}}],
	"methodConfig": [{
		"name": [{}],
		"waitForReady": true,
		"retryPolicy": {
			"maxAttempts": 5,
			"initialBackoff": "1s",
			"maxBackoff": "5s",
			"backoffMultiplier": 2,
			"retryableStatusCodes": ["UNAVAILABLE"]
		}
	}]
})";

const util::Error ErrParseRootCertificate = util::newError("failed to parse root certificate");
const util::Error ErrCreateChannel = util::newError("failed to create the backend channel");

namespace {

const util::Error errNoCertPem = util::newError("failed to find any PEM data in certificate input");
const util::Error errNoKeyPem = util::newError("failed to find any PEM data in key input");
const util::Error errParseCert = util::newError("failed to parse certificate");
const util::Error errParseKey = util::newError("failed to parse private key");
const util::Error errKeyMismatch = util::newError("private key does not match public key");

// Keepalive: the transport's smallest ping interval is 10 s (an interval of 0 means that),
// 5 s to wait for the answer, no pings while no call is active.
constexpr int keepaliveTimeMs = 10000;
constexpr int keepaliveTimeoutMs = 5000;

// Reconnecting: after a failed connection attempt the transport waits its back-off, which
// starts at the initial value and grows by 1.6 each time (±20 % jitter) up to the maximum.
// Its own maximum is 120 s: after an outage of a minute the next attempt could be half a
// minute away while a call waits for it. Capped at 3 s, a waiting call reaches a backend that
// is back within about 4 s. A refused connection costs a local connection and one refused
// dial, so the attempts every few seconds while a call waits are cheap.
constexpr int initialReconnectBackoffMs = 1000;
constexpr int maxReconnectBackoffMs = 3000;
// The time one attempt may take (the transport names it the minimum reconnect back-off):
// the relay dials the endpoints in order, each for up to dialTimeout (5 s), and TLS follows,
// so an attempt is given enough for the two built-in endpoints and 10 s for the handshake
// (20 s, the transport's own value) rather than being cut while the relay still dials.
constexpr int connectAttemptMs = int(std::chrono::milliseconds(2 * dialTimeout).count()) + 10000;

struct PemBlock {
  std::string name;
  std::string der;
};

// Every PEM block of text, in order. OpenSSL's error queue is left empty, so that nothing
// stale reaches the transport's own TLS calls on this thread.
std::vector<PemBlock> pemBlocks(std::string_view text) {
  std::vector<PemBlock> out;
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return out;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    out.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<size_t>(len))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();
  return out;
}

X509* parseCertificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(cert);
    cert = nullptr;
  }
  ERR_clear_error();
  return cert;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

struct ChannelHolder {
  std::shared_ptr<Relay> relay;  // destroyed after the channel
  std::shared_ptr<grpc::Channel> channel;
};

}  // namespace

util::Status checkKeyPair(std::string_view certPem, std::string_view keyPem) {
  const PemBlock* certBlock = nullptr;
  auto certs = pemBlocks(certPem);
  for (const auto& b : certs)
    if (b.name == "CERTIFICATE") {
      certBlock = &b;
      break;
    }
  if (!certBlock) return util::fail(errNoCertPem);

  const PemBlock* keyBlock = nullptr;
  auto keys = pemBlocks(keyPem);
  for (const auto& b : keys)
    if (b.name == "PRIVATE KEY" || endsWith(b.name, " PRIVATE KEY")) {
      keyBlock = &b;
      break;
    }
  if (!keyBlock) return util::fail(errNoKeyPem);

  X509* cert = parseCertificate(certBlock->der);
  if (!cert) return util::fail(errParseCert);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(keyBlock->der.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyBlock->der.size()));
  if (!key) {
    X509_free(cert);
    ERR_clear_error();
    return util::fail(errParseKey);
  }
  bool match = X509_check_private_key(cert, key) == 1;
  EVP_PKEY_free(key);
  X509_free(cert);
  ERR_clear_error();
  if (!match) return util::fail(errKeyMismatch);
  return {};
}

util::Result<std::string> rootCertificates(std::string_view pem) {
  std::string out;
  for (const auto& b : pemBlocks(pem)) {
    if (b.name != "CERTIFICATE") continue;
    X509* cert = parseCertificate(b.der);
    if (!cert) continue;
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio && PEM_write_bio_X509(bio, cert) == 1) {
      char* data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      out.append(data, static_cast<size_t>(len));
    }
    BIO_free(bio);
    X509_free(cert);
  }
  ERR_clear_error();
  if (out.empty()) return util::fail(ErrParseRootCertificate);
  return out;
}

std::vector<ResolverAddress> builtInEndpoints(const BackendSettings& backend) {
  std::vector<ResolverAddress> out;
  for (const auto& e : backend.endpoints) out.push_back({e, backend.serverName});
  return out;
}

util::Result<GRPCClient> GetGRPCClient(const BackendSettings& backend,
                                       std::optional<std::vector<ResolverAddress>> addresses) {
  return GetGRPCClient(readStaticFile, backend, std::move(addresses));
}

util::Result<GRPCClient> GetGRPCClient(const FileReader& readFile, const BackendSettings& backend,
                                       std::optional<std::vector<ResolverAddress>> addresses) {
  // The endpoints: the given ones, else the built-in ones.
  std::vector<ResolverAddress> endpoints = addresses ? std::move(*addresses) : builtInEndpoints(backend);

  // The built-in files, in this order.
  auto root = readFile(RootCertFile);
  if (!root) return util::fail(root.error());
  auto key = readFile(ClientKeyFile);
  if (!key) return util::fail(key.error());
  auto cert = readFile(ClientCertFile);
  if (!cert) return util::fail(cert.error());

  // The client key pair (the transport itself would accept a bad one and fail later).
  if (auto st = checkKeyPair(*cert, *key); !st) return util::fail(st.error());

  // A private set of roots; never the system's.
  auto roots = rootCertificates(*root);
  if (!roots) return util::fail(roots.error());

  // TLS: this client certificate, these roots, the built-in server name.
  const std::string& serverName = backend.serverName;
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = *roots;
  tls.pem_private_key = *key;
  tls.pem_cert_chain = *cert;
  auto creds = grpc::SslCredentials(tls);
  if (!creds) return util::fail(ErrCreateChannel);

  // The fixed-address resolver over the endpoints.
  auto resolver = std::make_shared<Resolver>(std::string(ResolverScheme), endpoints);

  // The dialer: the relay that the channel really connects to, dialing these addresses.
  std::vector<std::string> dialOrder;
  for (const auto& a : resolver->Addresses()) dialOrder.push_back(a.Addr);
  auto relay = Relay::start(std::move(dialOrder));
  if (!relay) return util::fail(relay.error());

  // The channel: keepalive, reconnect back-off, server name, service configuration. It
  // does not connect yet.
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride(serverName);
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, serverName);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, keepaliveTimeMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, keepaliveTimeoutMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, initialReconnectBackoffMs);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, maxReconnectBackoffMs);
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, connectAttemptMs);
  args.SetServiceConfigJSON(DefaultServiceConfig);
  auto channel = grpc::CreateCustomChannel((*relay)->target(), creds, args);
  // A new channel is idle. One that the transport refused (bad arguments or service
  // configuration) is "lame": in failure from the start, failing every call at once.
  if (!channel || channel->GetState(false) != GRPC_CHANNEL_IDLE) return util::fail(ErrCreateChannel);

  auto holder = std::make_shared<ChannelHolder>(ChannelHolder{std::move(*relay), std::move(channel)});
  std::shared_ptr<grpc::Channel> owned(holder, holder->channel.get());
  return GRPCClient{std::move(owned), std::move(resolver)};
}

}  // namespace tolvane
