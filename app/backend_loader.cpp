// Linked into the application programs only: the real backend client comes from the backend
// module beside the program, loaded by the first call.
#include <climits>
#include <cstdint>
#include <string>

#include "app/backend_module.h"
#include "pkg/util/shared_library.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace app {
namespace {

// The folder of the running program, with its trailing '/'; "" when the system cannot say.
std::string programFolder() {
  std::string path;
#if defined(__APPLE__)
  char buf[PATH_MAX];
  uint32_t size = sizeof buf;
  if (_NSGetExecutablePath(buf, &size) == 0) path = buf;
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && size_t(n) < sizeof buf) path.assign(buf, size_t(n));
#endif
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

util::Result<BackendModule> loadBesideProgram() {
  std::string folder = programFolder();
  if (folder.empty())
    return util::fail(
        util::newError(std::string("cannot load ") + kBackendModuleFile + ": the program's folder is unknown"));
  return loadBackendModule(folder + kBackendModuleFile);
}

}  // namespace

util::Result<std::shared_ptr<pb::KespAClient>> newBackendKespClient(const tolvane::BackendSettings& backend) {
  auto module = util::loadedOnce<loadBesideProgram>();
  if (!module) return util::fail(module.error());
  return (*module)->newKespClient(backend);
}

void callWithin(std::chrono::milliseconds deadline, const std::function<void(grpc::ClientContext*)>& call) {
  // The clients come from the module, so it is loaded by now; without it there is no client to
  // call, and the call gets its client's deadline.
  auto module = util::loadedOnce<loadBesideProgram>();
  if (!module) return call(nullptr);
  (*module)->callWithin(deadline, call);
}

void prepareBackend() { (void)util::loadedOnce<loadBesideProgram>(); }

}  // namespace app
