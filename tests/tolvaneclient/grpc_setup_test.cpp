// GetGRPCClient up to the channel: files, key pair, roots, resolver, service configuration.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/settings.h"
#include "tests/fakes/backend/generic_backend.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/static_files.h"

namespace tolvane {
namespace {

std::string readPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The three files by name, recording the order in which they are read; a missing name fails.
struct Files {
  std::map<std::string, std::string, std::less<>> content{
      {std::string(RootCertFile), fakes::readBackendPki("orlenth_ca.pem")},
      {std::string(ClientKeyFile), fakes::readBackendPki("orlenth_client_cert_key.pem")},
      {std::string(ClientCertFile), fakes::readBackendPki("orlenth_client_cert.pem")},
  };
  std::vector<std::string> reads;
  FileReader reader() {
    return [this](std::string_view name) -> util::Result<std::string> {
      reads.emplace_back(name);
      auto it = content.find(name);
      if (it == content.end()) return util::fail(util::errorf("open %s: %w", name, ErrFileNotExist));
      return it->second;
    };
  }
};

// The backend settings of this test program, as its start-up would hand them in.
BackendSettings builtIn() {
  const auto& s = app::settings::current();
  return {.endpoints = s.backendEndpoints, .serverName = s.backendServerName};
}

const std::vector<std::string> allThree = {std::string(RootCertFile), std::string(ClientKeyFile),
                                           std::string(ClientCertFile)};

TEST(GetGRPCClient, BuildsAnIdleChannelFromTheFiles) {
  Files f;
  auto c = GetGRPCClient(f.reader(), builtIn(), std::vector<ResolverAddress>{{"127.0.0.1:1", "x"}});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(f.reads, allThree);
  ASSERT_TRUE(c->channel);
  EXPECT_EQ(c->channel->GetState(false), GRPC_CHANNEL_IDLE);
}

TEST(GetGRPCClient, AMissingFileStopsAtOnceWithTheReadError) {
  for (size_t missing = 0; missing < allThree.size(); ++missing) {
    Files f;
    f.content.erase(allThree[missing]);
    auto c = GetGRPCClient(f.reader(), builtIn(), std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "open " + allThree[missing] + ": file does not exist");
    EXPECT_TRUE(util::is(c.error(), ErrFileNotExist));
    EXPECT_EQ(f.reads, std::vector<std::string>(allThree.begin(), allThree.begin() + missing + 1));
  }
}

TEST(GetGRPCClient, KeyPairErrorsComeBeforeTheRootIsExamined) {
  struct Case {
    const char* name;
    std::string key, cert, error;
  } cases[] = {
      {"key of another certificate", fakes::readBackendPki("other-client-key.pem"),
       fakes::readBackendPki("orlenth_client_cert.pem"), "private key does not match public key"},
      {"empty key file", "", fakes::readBackendPki("orlenth_client_cert.pem"),
       "failed to find any PEM data in key input"},
      {"certificate given as key", fakes::readBackendPki("orlenth_client_cert.pem"),
       fakes::readBackendPki("orlenth_client_cert.pem"), "failed to find any PEM data in key input"},
      {"empty certificate file", fakes::readBackendPki("orlenth_client_cert_key.pem"), "",
       "failed to find any PEM data in certificate input"},
      {"damaged key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       fakes::readBackendPki("orlenth_client_cert.pem"), "failed to parse private key"},
      {"damaged certificate", fakes::readBackendPki("orlenth_client_cert_key.pem"),
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "failed to parse certificate"},
  };
  for (const auto& c : cases) {
    Files f;
    f.content[std::string(ClientKeyFile)] = c.key;
    f.content[std::string(ClientCertFile)] = c.cert;
    f.content[std::string(RootCertFile)] = "";  // would fail too, but later
    auto r = GetGRPCClient(f.reader(), builtIn(), std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_EQ(f.reads, allThree) << c.name;
  }
}

TEST(GetGRPCClient, RootFileWithoutCertificateFails) {
  for (std::string root :
       {std::string(), std::string("not a certificate\n"), fakes::readBackendPki("orlenth_client_cert_key.pem"),
        std::string("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")}) {
    Files f;
    f.content[std::string(RootCertFile)] = root;
    auto c = GetGRPCClient(f.reader(), builtIn(), std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "failed to parse root certificate");
    EXPECT_TRUE(util::is(c.error(), ErrParseRootCertificate));
    EXPECT_EQ(f.reads, allThree);
  }
}

TEST(RootCertificates, KeepsEveryCertificateThatParsesAndNothingElse) {
  std::string ca = fakes::readBackendPki("orlenth_ca.pem");
  std::string other = fakes::readBackendPki("other-ca.pem");
  auto roots =
      rootCertificates("junk before\n" + ca + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" +
                       fakes::readBackendPki("orlenth_client_cert_key.pem") + other);
  ASSERT_TRUE(roots) << roots.error().text();
  EXPECT_EQ(*roots, ca + other);
}

TEST(GetGRPCClient, WithoutAListTakesTheBuiltInEndpointsIPv4First) {
  const BackendSettings backend{.endpoints = {"192.0.2.1:443", "[2001:db8::1]:443"},
                                .serverName = "backend.example.test"};
  Files f;
  auto c = GetGRPCClient(f.reader(), backend, std::nullopt);
  ASSERT_TRUE(c) << c.error().text();
  const auto& a = c->resolver->Addresses();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].Addr, "192.0.2.1:443");
  EXPECT_EQ(a[0].ServerName, "backend.example.test");
  EXPECT_EQ(a[1].Addr, "[2001:db8::1]:443");
  EXPECT_EQ(a[1].ServerName, "backend.example.test");
}

TEST(GetGRPCClient, AGivenListIsUsedUnchangedEvenWhenEmpty) {
  Files f;
  std::vector<ResolverAddress> list = {{"[::1]:9", "b"}, {"127.0.0.1:8", "a"}};
  auto c = GetGRPCClient(f.reader(), builtIn(), list);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->resolver->Addresses().size(), 2u);
  EXPECT_EQ(c->resolver->Addresses()[0].Addr, "[::1]:9");
  EXPECT_EQ(c->resolver->Addresses()[1].Addr, "127.0.0.1:8");

  auto empty = GetGRPCClient(f.reader(), builtIn(), std::vector<ResolverAddress>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->resolver->Addresses().empty());
}

TEST(GetGRPCClient, TheTargetIsTheSchemeThenUnusedWhateverTheEndpoints) {
  Files f;
  for (auto list : {std::vector<ResolverAddress>{}, std::vector<ResolverAddress>{{"127.0.0.1:1", "n"}}}) {
    auto c = GetGRPCClient(f.reader(), builtIn(), list);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->resolver->Scheme(), "whatever");
    EXPECT_EQ(c->resolver->Target(), "whatever:///unused");
  }
}

TEST(GetGRPCClient, TheBuiltInFilesAreThePkiOfThisBuild) {
  for (const char* name : {"orlenth_ca.pem", "orlenth_client_cert.pem", "orlenth_client_cert_key.pem"}) {
    auto data = readStaticFile(std::string("static/") + name);
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(*data, readPath(std::string(WENDLECROFT_BACKEND_EMBEDDED_PKI_DIR) + "/" + name));
  }
  auto none = readStaticFile("static/sarnic_ca.pem");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "open static/sarnic_ca.pem: file does not exist");
  auto c = GetGRPCClient(builtIn(), std::vector<ResolverAddress>{});
  EXPECT_TRUE(c) << c.error().text();
}

// The transport takes our configuration; the same document with the key spelling of the
// design text leaves the channel lame, which is what the GetState check catches.
TEST(ServiceConfig, TheTransportAcceptsTheDefaultConfiguration) {
  auto make = [](const std::string& config) {
    grpc::ChannelArguments args;
    args.SetServiceConfigJSON(config);
    return grpc::CreateCustomChannel("unix-abstract:wendlecroft-never-listening", grpc::InsecureChannelCredentials(),
                                     args);
  };
  EXPECT_EQ(make(DefaultServiceConfig)->GetState(false), GRPC_CHANNEL_IDLE);
  std::string wrong = DefaultServiceConfig;
  wrong.replace(wrong.find("maxAttempts"), 11, "MaxAttempts");
  EXPECT_NE(make(wrong)->GetState(false), GRPC_CHANNEL_IDLE);
}

}  // namespace
}  // namespace tolvane
