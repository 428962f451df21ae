#include "pkg/util/shared_library.h"

#include <dlfcn.h>

namespace util {

Result<SharedLibrary> SharedLibrary::open(std::initializer_list<const char*> names) {
  std::string reason;
  for (const char* name : names) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(h, name);
    if (reason.empty()) {
      const char* why = dlerror();
      reason = why ? why : "not found";
    }
  }
  std::string first = names.size() ? *names.begin() : "";
  return fail(newError("cannot load " + first + ": " + reason));
}

void* SharedLibrary::lookup(const char* name) {
  void* p = dlsym(handle_, name);
  if (!p && missing_.empty()) missing_ = name;
  return p;
}

Status SharedLibrary::status() const {
  if (missing_.empty()) return {};
  return fail(newError(name_ + " has no function " + missing_));
}

}  // namespace util
