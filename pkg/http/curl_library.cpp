/*
 * Loads libcurl once per process, binding every function listed in WENDLECROFT_CURL_FUNCTIONS into
 * one CurlLibrary and starting libcurl before any caller can use it.
 */
#include "pkg/http/curl_library.h"

#include "pkg/util/shared_library.h"

namespace http {

namespace {

util::Result<CurlLibrary> load() {
  auto lib = util::SharedLibrary::open({"libcurl.so.4", "libcurl.4.dylib"});
  if (!lib) return util::fail(lib.error());
  CurlLibrary out{};
  WENDLECROFT_CURL_FUNCTIONS(WENDLECROFT_BIND_FUNCTION)
  if (auto st = lib->status(); !st) return util::fail(st.error());
  // Global initialisation runs only once every symbol is bound, and its failure text comes from
  // the library's own easy_strerror.
  if (CURLcode rc = out.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return util::fail(util::newError(std::string("cannot start libcurl: ") + out.easy_strerror(rc)));
  return out;
}

}  // namespace

util::Result<const CurlLibrary*> curlLibrary() { return util::loadedOnce<load>(); }

}  // namespace http
