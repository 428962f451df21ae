/*
 * Makes one unary call carrying raw bytes and turns a failed status into this package's errors.
 * rpcError builds the text with codeName and attaches an RpcStatus as opaque metadata, which
 * rpcStatusOf finds again by walking the cause chain. unaryCall blocks the calling thread on a
 * promise until the GenericStub's callback delivers the status, then joins the reply's slices.
 * invokeInto chains the encoding check, the call and the decode, and each of its failures carries
 * a status.
 */
#include "tolvaneclient/pb/call.h"

#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <future>
#include <vector>

namespace pb {

std::string codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    default:
      break;
  }
  // A value outside the table, such as 42, prints as "Code(42)".
  return "Code(" + std::to_string(static_cast<int>(code)) + ")";
}

util::Error rpcError(grpc::StatusCode code, const std::string& desc) {
  util::Error text = util::newError(util::sprintf("rpc error: code = %s desc = %s", codeName(code), desc));
  // The readable text becomes the error itself, and the RpcStatus travels as metadata for
  // rpcStatusOf.
  return util::Error::makeOpaque(std::move(text), RpcStatus{code, desc});
}

std::optional<RpcStatus> rpcStatusOf(const util::Error& err) {
  // Walks from err through each cause, so a prefix wrapped around the call's error does not hide
  // its status. The first opaque error holding an RpcStatus wins, and metadata of another type
  // gives null from any_cast and is skipped.
  for (util::Error e = err; e; e = e.cause()) {
    if (!e.opaque()) continue;
    if (const auto* st = std::any_cast<RpcStatus>(e.metadata())) return *st;
  }
  return std::nullopt;
}

namespace runtime {

util::Result<std::string> unaryCall(const std::shared_ptr<grpc::Channel>& cc, grpc::ClientContext* ctx,
                                    const std::string& path, const std::string& request,
                                    const grpc::StubOptions& options, std::chrono::milliseconds callTimeout) {
  // fresh outlives the call, because finished.get() waits for the callback before this function
  // returns.
  grpc::ClientContext fresh;
  if (!ctx) ctx = &fresh;
  // Only a context still at the infinite default deadline gets one. With the default of 30000 ms,
  // the call ends 30 s from now, and a deadline the caller set is kept.
  if (gpr_time_cmp(ctx->raw_deadline(), gpr_inf_future(GPR_CLOCK_REALTIME)) == 0)
    ctx->set_deadline(std::chrono::system_clock::now() + callTimeout);
  grpc::GenericStub stub(cc);
  grpc::Slice slice(request);
  grpc::ByteBuffer req(&slice, 1), resp;
  std::promise<grpc::Status> done;
  auto finished = done.get_future();
  // done is captured by reference and stays alive, because the next line blocks until the callback
  // has set it.
  stub.UnaryCall(ctx, path, options, &req, &resp, [&done](grpc::Status st) { done.set_value(std::move(st)); });
  const grpc::Status st = finished.get();
  if (!st.ok()) return util::fail(rpcError(st.error_code(), st.error_message()));
  std::string out;
  // A reply with no buffer gives an empty string, not an error.
  if (resp.Valid()) {
    std::vector<grpc::Slice> slices;
    if (!resp.Dump(&slices).ok())
      return util::fail(rpcError(grpc::StatusCode::INTERNAL, "grpc: failed to read the received message"));
    for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return out;
}

util::Status invokeInto(const std::shared_ptr<grpc::Channel>& cc, grpc::ClientContext* ctx, const std::string& path,
                        const util::Result<std::string>& request, util::Status (*decode)(void*, std::string_view),
                        void* out, const grpc::StubOptions& options, std::chrono::milliseconds callTimeout) {
  if (!request)
    return util::fail(rpcError(grpc::StatusCode::INTERNAL, "grpc: error while marshaling: " + request.error().text()));
  auto answer = unaryCall(cc, ctx, path, *request, options, callTimeout);
  // The call's error is passed through unchanged, so its status stays readable.
  if (!answer) return util::fail(answer.error());
  // Runs only after a successful call. A reply that does not decode becomes INTERNAL, with the
  // decoder's text appended.
  if (auto ok = decode(out, *answer); !ok)
    return util::fail(
        rpcError(grpc::StatusCode::INTERNAL, "grpc: failed to unmarshal the received message: " + ok.error().text()));
  return {};
}

}  // namespace runtime
}  // namespace pb
