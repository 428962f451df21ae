#include "app/backend.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <string>

#include "tolvaneclient/grpc.h"

namespace app {
namespace {

const char* codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::OK: return "OK";
    case grpc::CANCELLED: return "Canceled";
    case grpc::UNKNOWN: return "Unknown";
    case grpc::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::NOT_FOUND: return "NotFound";
    case grpc::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::ABORTED: return "Aborted";
    case grpc::OUT_OF_RANGE: return "OutOfRange";
    case grpc::UNIMPLEMENTED: return "Unimplemented";
    case grpc::INTERNAL: return "Internal";
    case grpc::UNAVAILABLE: return "Unavailable";
    case grpc::DATA_LOSS: return "DataLoss";
    case grpc::UNAUTHENTICATED: return "Unauthenticated";
    default: return "Unknown";
  }
}

util::Error rpcError(grpc::StatusCode code, const std::string& desc) {
  return util::errorf("rpc error: code = %s desc = %s", codeName(code), desc);
}

// One unary call with a background context: no deadline, no call options.
template <class Reply, class Request>
util::Result<Reply> unary(const std::shared_ptr<grpc::Channel>& channel, const std::string& method, const Request& req) {
  auto bytes = req.Marshal();
  if (!bytes) return util::fail(rpcError(grpc::INTERNAL, "grpc: error while marshaling: " + bytes.error().text()));
  grpc::Slice slice(*bytes);
  grpc::ByteBuffer request(&slice, 1), response;
  grpc::GenericStub stub(channel);
  grpc::ClientContext ctx;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status st) { done.set_value(std::move(st)); });
  grpc::Status st = done.get_future().get();
  if (!st.ok()) return util::fail(rpcError(st.error_code(), st.error_message()));
  std::vector<grpc::Slice> slices;
  std::string data;
  if (response.Dump(&slices).ok())
    for (const auto& s : slices) data.append(reinterpret_cast<const char*>(s.begin()), s.size());
  Reply reply;
  if (auto u = reply.Unmarshal(data); !u)
    return util::fail(rpcError(grpc::INTERNAL,
                               "grpc: failed to unmarshal the received message: " + u.error().text()));
  return reply;
}

class ChannelKespCalls : public KespCalls {
 public:
  explicit ChannelKespCalls(tolvane::GRPCClient client) : client_(std::move(client)) {}
  util::Result<pb::Token> KespSigninSendCode(const pb::KespSigninSendCodeI& in) override {
    return unary<pb::Token>(client_.channel, "/KespA/KespSigninSendCode", in);
  }
  util::Result<pb::Token> KespSignin(const pb::KespSigninI& in) override {
    return unary<pb::Token>(client_.channel, "/KespA/KespSignin", in);
  }
  util::Result<pb::KespUser> KespGetAuth(const pb::Token& in) override {
    return unary<pb::KespUser>(client_.channel, "/KespA/KespGetAuth", in);
  }
  util::Result<pb::Token> KespGetVIPChatToken(const pb::Token& in) override {
    return unary<pb::Token>(client_.channel, "/KespA/KespGetVIPChatToken", in);
  }

 private:
  tolvane::GRPCClient client_;
};

}  // namespace

util::Result<std::shared_ptr<KespCalls>> newBackendKespClient() {
  auto client = tolvane::GetGRPCClient();
  if (!client) return util::fail(client.error());
  return std::shared_ptr<KespCalls>(std::make_shared<ChannelKespCalls>(std::move(*client)));
}

KespFactory& kespFactory() {
  static KespFactory factory = newBackendKespClient;
  return factory;
}

}  // namespace app
