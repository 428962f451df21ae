// The calls the application makes on the product's account service, one function each.
// Jobs see only this interface; the real one goes over the backend channel, tests fill
// their own.
#pragma once

#include <functional>
#include <memory>

#include "pkg/util/error.h"
#include "tolvaneclient/pb/d.pb.h"

namespace app {

class KespCalls {
 public:
  virtual ~KespCalls() = default;
  virtual util::Result<pb::Token> KespSigninSendCode(const pb::KespSigninSendCodeI& in) = 0;
  virtual util::Result<pb::Token> KespSignin(const pb::KespSigninI& in) = 0;
  virtual util::Result<pb::KespUser> KespGetAuth(const pb::Token& in) = 0;
  virtual util::Result<pb::Token> KespGetVIPChatToken(const pb::Token& in) = 0;
};

// Makes the client: the backend channel (built-in endpoints, nothing connects yet) and the
// product account service over it.
using KespFactory = std::function<util::Result<std::shared_ptr<KespCalls>>()>;

// The factory the jobs use; tests replace it before any job runs.
KespFactory& kespFactory();

// The real client over the backend channel.
util::Result<std::shared_ptr<KespCalls>> newBackendKespClient();

}  // namespace app
