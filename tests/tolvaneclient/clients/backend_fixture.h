// A fake backend on 127.0.0.1 and the real backend channel to it (mutual TLS with the
// development PKI), for the client tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/settings.h"
#include "tests/fakes/backend/fake_backend.h"
#include "tolvaneclient/grpc.h"
#include "tolvaneclient/pb/d.pb.h"

namespace clients_test {

inline tolvane::FileReader developmentPki() {
  return [](std::string_view name) -> util::Result<std::string> {
    const std::string_view file = name.substr(name.rfind('/') + 1);  // "static/<file>"
    return fakes::readBackendPki(std::string(file));
  };
}

// The channel that the application would build, pointed at one endpoint.
inline std::shared_ptr<grpc::Channel> channelTo(const std::string& endpoint) {
  auto c = tolvane::GetGRPCClient(developmentPki(),
                                  {.endpoints = {endpoint}, .serverName = app::settings::current().backendServerName});
  EXPECT_TRUE(c) << c.error().text();
  return c ? c->channel : nullptr;
}

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto b = fakes::FakeBackend::start();
    ASSERT_TRUE(b) << b.error().text();
    backend = std::move(*b);
    channel = channelTo(backend->endpoint());
    ASSERT_TRUE(channel);
    kesp = pb::NewKespAClient(channel);
    a = pb::NewAClient(channel);
  }

  std::unique_ptr<fakes::FakeBackend> backend;
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<pb::KespAClient> kesp;
  std::shared_ptr<pb::AClient> a;
};

}  // namespace clients_test
