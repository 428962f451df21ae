#include "pkg/http/curl_library.h"

#include "pkg/util/shared_library.h"

namespace http {

namespace {

util::Result<CurlLibrary> load() {
  auto lib = util::SharedLibrary::open({"libcurl.so.4", "libcurl.4.dylib"});
  if (!lib) return util::fail(lib.error());
  CurlLibrary c{};
  lib->bind(c.global_init, "curl_global_init");
  lib->bind(c.free, "curl_free");
  lib->bind(c.easy_init, "curl_easy_init");
  lib->bind(c.easy_cleanup, "curl_easy_cleanup");
  lib->bind(c.easy_setopt, "curl_easy_setopt");
  lib->bind(c.easy_getinfo, "curl_easy_getinfo");
  lib->bind(c.easy_pause, "curl_easy_pause");
  lib->bind(c.easy_strerror, "curl_easy_strerror");
  lib->bind(c.multi_init, "curl_multi_init");
  lib->bind(c.multi_cleanup, "curl_multi_cleanup");
  lib->bind(c.multi_add_handle, "curl_multi_add_handle");
  lib->bind(c.multi_remove_handle, "curl_multi_remove_handle");
  lib->bind(c.multi_perform, "curl_multi_perform");
  lib->bind(c.multi_poll, "curl_multi_poll");
  lib->bind(c.multi_info_read, "curl_multi_info_read");
  lib->bind(c.share_init, "curl_share_init");
  lib->bind(c.share_setopt, "curl_share_setopt");
  lib->bind(c.slist_append, "curl_slist_append");
  lib->bind(c.slist_free_all, "curl_slist_free_all");
  lib->bind(c.url, "curl_url");
  lib->bind(c.url_cleanup, "curl_url_cleanup");
  lib->bind(c.url_set, "curl_url_set");
  lib->bind(c.url_get, "curl_url_get");
  lib->bind(c.url_strerror, "curl_url_strerror");
  if (auto st = lib->status(); !st) return util::fail(st.error());
  if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return util::fail(util::newError(std::string("cannot start libcurl: ") + c.easy_strerror(rc)));
  return c;
}

}  // namespace

util::Result<const CurlLibrary*> curlLibrary() { return util::loadedOnce<load>(); }

}  // namespace http
