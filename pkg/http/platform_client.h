// The HTTP client under the typed layer: adds the jar's cookies to every hop, stores the
// cookies of every answer, and follows redirects under a policy.
#pragma once

#include <functional>
#include <memory>

#include "pkg/http/cookie.h"
#include "pkg/http/transport.h"

namespace http {

class HttpClient {
 public:
  // Decides on a prepared follow-up request (its Referer already set): true follows it,
  // false makes the redirect answer itself the result, an error refuses the redirect (the
  // request fails with it).
  using RedirectPolicy = std::function<util::Result<bool>(const RawRequest& next)>;

  // maxRedirects: redirects followed for one request before it fails.
  HttpClient(std::shared_ptr<RoundTripper> transport, std::shared_ptr<CookieJar> jar, RedirectPolicy checkRedirect,
             int maxRedirects = ClientOptions{}.maxRedirects)
      : transport_(std::move(transport)),
        jar_(std::move(jar)),
        checkRedirect_(std::move(checkRedirect)),
        maxRedirects_(maxRedirects) {}

  // Sends the request and follows redirects. A failure names the method and the address:
  // `Post "https://host/path": <cause>`; a redirect past maxRedirects fails with
  // `Get "https://host/path": stopped after 10 redirects`.
  util::Result<std::unique_ptr<Response>> Do(const RawRequest& req) const;

 private:
  std::shared_ptr<RoundTripper> transport_;
  std::shared_ptr<CookieJar> jar_;
  RedirectPolicy checkRedirect_;
  int maxRedirects_;
};

// The store's redirect policy for the store's authentication host: a follow-up whose Referer
// is exactly "https://" + authHost + "/WebObjects/MZFinance.woa/wa/authenticate" is not
// followed; every other redirect is.
HttpClient::RedirectPolicy storeRedirectPolicy(std::string authHost);

// The store's policy for a client that stays on https: a redirect to an address of any
// other scheme is refused, "redirect to %q is not https" with that address.
HttpClient::RedirectPolicy httpsOnlyRedirectPolicy(std::string authHost);

}  // namespace http
