/*
 * Defines the job dependencies. ensureKespClient builds kespClient once through the factory, and a
 * failure leaves it empty so the next call tries again.
 */
#include "app/dependencies.h"

#include "app/backend.h"

namespace app {

Dependencies dependencies;
std::shared_ptr<pb::KespAClient> kespClient;

util::Status ensureKespClient() {
  if (kespClient) return {};
  auto client = kespFactory()();
  if (!client) return util::fail(client.error());
  kespClient = std::move(*client);
  return {};
}

}  // namespace app
