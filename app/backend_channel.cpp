// The product account service over the real backend channel. The tests link this file; the
// application programs reach it through the backend module (backend_module.h).
#include "app/backend.h"

#include <grpcpp/client_context.h>

#include "tolvaneclient/grpc.h"

namespace app {

std::shared_ptr<pb::KespAClient> newKespClient(tolvane::GRPCClient client, std::chrono::milliseconds callTimeout) {
  // The client shares ownership of the channel record, resolver included, for its lifetime.
  struct Held {
    tolvane::GRPCClient grpc;
    std::shared_ptr<pb::KespAClient> kesp;
  };
  auto held = std::make_shared<Held>(Held{std::move(client), nullptr});
  held->kesp = pb::NewKespAClient(held->grpc.channel, callTimeout);
  return std::shared_ptr<pb::KespAClient>(held, held->kesp.get());
}

util::Result<std::shared_ptr<pb::KespAClient>> newBackendKespClient(const tolvane::BackendSettings& backend) {
  auto client = tolvane::GetGRPCClient(backend);
  if (!client) return util::fail(client.error());
  return newKespClient(std::move(*client));
}

void callWithin(std::chrono::milliseconds deadline, const std::function<void(grpc::ClientContext*)>& call) {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + deadline);
  call(&ctx);
}

void prepareBackend() {}

}  // namespace app
