/*
 * Reads the development PKI files, throwing when one cannot be read, and makes a raw unary call
 * through a generic stub. The call's completion callback is turned into a blocking wait with a
 * promise.
 */
#include "tests/fakes/backend/generic_backend.h"

#include <grpcpp/generic/generic_stub.h>

#include <future>
#include <stdexcept>

#include "tests/support/machine_os.h"

namespace fakes {

std::string readBackendPki(const std::string& name) {
  auto bytes = devbackend::readWholeFile(testsupport::machineOS(), backendPkiPath(name));
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return std::move(*bytes);
}

RawReply callRaw(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const std::string& request,
                 std::chrono::milliseconds timeout) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + timeout);
  grpc::ByteBuffer req = devbackend::bufferOf(request), resp;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &req, &resp,
                 [&done](grpc::Status st) { done.set_value(std::move(st)); });
  // Blocks until the callback fires, which the deadline bounds. The reply bytes are kept only when
  // the status is OK.
  grpc::Status st = done.get_future().get();
  return {st, st.ok() ? devbackend::bytesOf(resp) : std::string()};
}

}  // namespace fakes
