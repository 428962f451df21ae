// libcurl, loaded on the first request or URL parse instead of at start: with its two dozen
// dependencies it stays out of the global symbol scope that the window's OpenGL driver is
// bound against when the window opens.
#pragma once

#include <curl/curl.h>

#include "pkg/util/error.h"
#include "pkg/util/shared_library.h"

namespace http {

// Each function once, as X(prefix, name) for prefix##name (see shared_library.h).
#define WENDLECROFT_CURL_FUNCTIONS(X) \
  X(curl_, global_init)               \
  X(curl_, free)                      \
  X(curl_, easy_init)                 \
  X(curl_, easy_cleanup)              \
  X(curl_, easy_setopt)               \
  X(curl_, easy_getinfo)              \
  X(curl_, easy_pause)                \
  X(curl_, easy_strerror)             \
  X(curl_, easy_option_by_id)         \
  X(curl_, multi_init)                \
  X(curl_, multi_cleanup)             \
  X(curl_, multi_add_handle)          \
  X(curl_, multi_remove_handle)       \
  X(curl_, multi_perform)             \
  X(curl_, multi_poll)                \
  X(curl_, multi_info_read)           \
  X(curl_, share_init)                \
  X(curl_, share_setopt)              \
  X(curl_, share_strerror)            \
  X(curl_, slist_append)              \
  X(curl_, slist_free_all)            \
  X(curl_, url)                       \
  X(curl_, url_cleanup)               \
  X(curl_, url_set)                   \
  X(curl_, url_get)                   \
  X(curl_, url_strerror)

// The functions of libcurl this package calls, under their names without "curl_".
struct CurlLibrary {
  WENDLECROFT_CURL_FUNCTIONS(WENDLECROFT_DECLARE_FUNCTION)
};

// The library, loaded by the first call for the whole process (and curl_global_init run
// once). When it cannot be loaded every call fails with "cannot load libcurl.so.4: <reason>".
util::Result<const CurlLibrary*> curlLibrary();

}  // namespace http
