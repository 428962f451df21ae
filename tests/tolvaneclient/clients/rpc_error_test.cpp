// The error of a failed call: code names, its text and the status kept in it.
#include <gtest/gtest.h>

#include "tolvaneclient/pb/call.h"

namespace {

using grpc::StatusCode;

TEST(RpcCodeName, EveryCodeByTheCallLayersName) {
  const std::pair<StatusCode, const char*> table[] = {
      {StatusCode::OK, "OK"},
      {StatusCode::CANCELLED, "Canceled"},
      {StatusCode::UNKNOWN, "Unknown"},
      {StatusCode::INVALID_ARGUMENT, "InvalidArgument"},
      {StatusCode::DEADLINE_EXCEEDED, "DeadlineExceeded"},
      {StatusCode::NOT_FOUND, "NotFound"},
      {StatusCode::ALREADY_EXISTS, "AlreadyExists"},
      {StatusCode::PERMISSION_DENIED, "PermissionDenied"},
      {StatusCode::RESOURCE_EXHAUSTED, "ResourceExhausted"},
      {StatusCode::FAILED_PRECONDITION, "FailedPrecondition"},
      {StatusCode::ABORTED, "Aborted"},
      {StatusCode::OUT_OF_RANGE, "OutOfRange"},
      {StatusCode::UNIMPLEMENTED, "Unimplemented"},
      {StatusCode::INTERNAL, "Internal"},
      {StatusCode::UNAVAILABLE, "Unavailable"},
      {StatusCode::DATA_LOSS, "DataLoss"},
      {StatusCode::UNAUTHENTICATED, "Unauthenticated"},
  };
  for (auto [code, name] : table) EXPECT_EQ(pb::codeName(code), name) << static_cast<int>(code);
}

TEST(RpcCodeName, NumbersOutsideTheTable) {
  EXPECT_EQ(pb::codeName(static_cast<StatusCode>(17)), "Code(17)");
  EXPECT_EQ(pb::codeName(static_cast<StatusCode>(-1)), "Code(-1)");
  EXPECT_EQ(pb::codeName(static_cast<StatusCode>(1000)), "Code(1000)");
}

TEST(RpcError, TextAndStatus) {
  struct Row {
    StatusCode code;
    std::string desc, text;
  };
  const Row rows[] = {
      {StatusCode::UNAUTHENTICATED, "Unauthorized", "rpc error: code = Unauthenticated desc = Unauthorized"},
      {StatusCode::UNAVAILABLE, "", "rpc error: code = Unavailable desc = "},
      {StatusCode::INTERNAL, "50% %w done", "rpc error: code = Internal desc = 50% %w done"},
  };
  for (const Row& r : rows) {
    util::Error e = pb::rpcError(r.code, r.desc);
    EXPECT_EQ(e.text(), r.text);
    auto st = pb::rpcStatusOf(e);
    ASSERT_TRUE(st) << r.text;
    EXPECT_EQ(st->code, r.code);
    EXPECT_EQ(st->desc, r.desc);
  }
}

// Callers put prefixes in front; the status stays reachable behind them.
TEST(RpcError, StatusReachableBehindPrefixes) {
  util::Error e = util::errorf("failed to get account: %w",
                               util::errorf("restore: %w", pb::rpcError(StatusCode::NOT_FOUND, "gone")));
  EXPECT_EQ(e.text(), "failed to get account: restore: rpc error: code = NotFound desc = gone");
  auto st = pb::rpcStatusOf(e);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, StatusCode::NOT_FOUND);
}

TEST(RpcError, OtherErrorsCarryNoStatus) {
  EXPECT_FALSE(pb::rpcStatusOf(util::newError("rpc error: code = NotFound desc = imitation")));
  EXPECT_FALSE(pb::rpcStatusOf(util::Error()));
  // A status hidden inside an opaque error of someone else is not the call's.
  EXPECT_FALSE(pb::rpcStatusOf(util::Error::makeOpaque(util::newError("x"), 42)));
}

}  // namespace
