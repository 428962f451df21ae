// The unary call that every generated client method makes over the backend channel, and the
// error a failed call gives.
//
// The channel carries our own encoding: the request's Marshal goes out as the message bytes and
// the answer's bytes go to the reply's Unmarshal (grpc::GenericStub with raw ByteBuffers, so a
// reply that does not decode is reported as such and not hidden by the library).
#pragma once

#include <grpcpp/support/status_code_enum.h>
#include <grpcpp/support/stub_options.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace grpc {
class Channel;
class ClientContext;
}  // namespace grpc

namespace pb {

// The status of a failed call: its code and the description (the backend's message).
struct RpcStatus {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string desc;
};

// The call layer's name of a status code: "OK", "Canceled", "Unavailable", "Unauthenticated",
// ...; a number outside the table prints as "Code(<n>)".
std::string codeName(grpc::StatusCode code);

// The error of a failed call, text "rpc error: code = <name> desc = <desc>", carrying its status
// (rpcStatusOf reads it back).
util::Error rpcError(grpc::StatusCode code, const std::string& desc);

// The status that an error of a call carries, also behind prefixes that callers wrapped around
// it; none for an error that no call made.
std::optional<RpcStatus> rpcStatusOf(const util::Error& err);

// The deadline of every backend call whose context brings none: a call that waits for a
// connection, or for its answer, ends this long after it was made with DEADLINE_EXCEEDED
// ("rpc error: code = DeadlineExceeded desc = Deadline Exceeded").
inline constexpr std::chrono::milliseconds DefaultCallTimeout{30000};

// The text of a call that its deadline ended with no answer: no connection could be made in
// time, or the peer said nothing. (A server whose handler outlived the deadline that the call
// carried ends the call the same way.) The status a server chooses to send has its own
// description.
inline constexpr std::string_view kDeadlineExceededText = "rpc error: code = DeadlineExceeded desc = Deadline Exceeded";

namespace runtime {

// One unary call on path ("/Service/Method") with the request's bytes; the reply's bytes or the
// call's error. ctx is the caller's context for this one call (a grpc::ClientContext serves one
// call only); null means a new context. A context without deadline is given one callTimeout
// from now.
util::Result<std::string> unaryCall(const std::shared_ptr<grpc::Channel>& cc, grpc::ClientContext* ctx,
                                    const std::string& path, const std::string& request,
                                    const grpc::StubOptions& options,
                                    std::chrono::milliseconds callTimeout = DefaultCallTimeout);

// The part of invoke that does not depend on the types: the request's encoding (or the error
// of making it), one unary call, and the answer's bytes given to decode(out, bytes).
util::Status invokeInto(const std::shared_ptr<grpc::Channel>& cc, grpc::ClientContext* ctx, const std::string& path,
                        const util::Result<std::string>& request, util::Status (*decode)(void*, std::string_view),
                        void* out, const grpc::StubOptions& options, std::chrono::milliseconds callTimeout);

template <class Reply>
util::Status decodeReply(void* out, std::string_view bytes) {
  return static_cast<Reply*>(out)->Unmarshal(bytes);
}

// What every generated method does: a new zero reply, one unary call, the reply or the error.
template <class Reply, class Request>
util::Result<Reply> invoke(const std::shared_ptr<grpc::Channel>& cc, grpc::ClientContext* ctx, const std::string& path,
                           const Request& in, const grpc::StubOptions& options,
                           std::chrono::milliseconds callTimeout = DefaultCallTimeout) {
  Reply out;
  if (auto st = invokeInto(cc, ctx, path, in.Marshal(), &decodeReply<Reply>, &out, options, callTimeout); !st)
    return util::fail(st.error());
  return out;
}

}  // namespace runtime
}  // namespace pb
