// The backend module: the backend channel (gRPC with its TLS, the relay and the generated
// clients) in a shared library of its own beside the program. The program loads it when the
// first backend job needs it, so that its start maps, relocates and initialises none of that.
//
// The module is built from the same sources and headers as the program, in the same build, so
// the types of the table cross as they are. The boundary is one-way: the program calls the
// module's one exported function and hands every setting the module needs in as a parameter;
// the module takes nothing from the program (it is linked with no undefined symbol of the
// program's). It carries its own copy of pkg/util, so its sentinel errors are not the
// program's: the program shows the module's errors by their text and never compares one with
// util::is().
#pragma once

#include <memory>
#include <string>

#include "app/backend.h"

namespace app {

// The module's file, in the program's own folder.
inline constexpr const char* kBackendModuleFile = "libwendlecroft_backend.so";
// The module's one exported function: returns its table.
inline constexpr const char* kBackendModuleEntry = "wendlecroft_backend_module";
// Raised whenever the table changes, so that a module of another build is refused.
inline constexpr int kBackendModuleVersion = 3;

struct BackendModule {
  int version = 0;
  // newBackendKespClient (backend.h) of the module, with the program's backend settings.
  util::Result<std::shared_ptr<pb::KespAClient>> (*newKespClient)(const tolvane::BackendSettings& backend) = nullptr;
  // callWithin (backend.h) of the module, for the clients that it made.
  void (*callWithin)(std::chrono::milliseconds deadline,
                     const std::function<void(grpc::ClientContext*)>& call) = nullptr;
};

using BackendModuleEntry = const BackendModule* (*)();

// Loads the module at path and takes its table: "cannot load <path>: <reason>", "<path> has no
// function wendlecroft_backend_module", or "<path> is of another build" when it cannot.
util::Result<BackendModule> loadBackendModule(const std::string& path);

}  // namespace app
