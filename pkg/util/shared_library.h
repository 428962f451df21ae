// A shared library opened while the program runs, for a dependency that the start does not
// need: it is loaded when first used, and with its own dependencies it stays out of the
// program's global symbol scope, which every library loaded later (the OpenGL driver among
// them) would otherwise search.
#pragma once

#include <initializer_list>
#include <string>

#include "pkg/util/error.h"

// A library's functions are named once, in a list macro of X(prefix, name) entries: the
// function prefix##name, kept in the member `name` of the library's struct, which
// WENDLECROFT_DECLARE_FUNCTION declares and WENDLECROFT_BIND_FUNCTION binds from `lib` (a
// SharedLibrary) into `out` (the struct).
#define WENDLECROFT_DECLARE_FUNCTION(prefix, name) decltype(&::prefix##name) name;
#define WENDLECROFT_BIND_FUNCTION(prefix, name) lib->bind(out.name, #prefix #name);

namespace util {

class SharedLibrary {
 public:
  // Opens the first of names that loads (a soname per platform). The library is never closed,
  // so the functions taken from it stay valid while the process runs. The error, "cannot load
  // <first name>: <reason>", gives the loader's reason for the first name.
  static Result<SharedLibrary> open(std::initializer_list<const char*> names);

  // Sets fn to the function name of the library or of a library it depends on. A function
  // that is missing leaves fn null, and status() reports the first one.
  template <class F>
  void bind(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(lookup(name));
  }

  // "<library> has no function <name>" for the first function that bind did not find.
  Status status() const;

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* lookup(const char* name);

  void* handle_;
  std::string name_;
  std::string missing_;
};

// What Load returns, made by the first call for the whole process: the functions of a library
// that Load opens, or its error, which every later call returns too.
template <auto Load>
auto loadedOnce() -> Result<const typename decltype(Load())::value_type*> {
  static const auto loaded = Load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace util
