/*
 * Sends a request through a RoundTripper one hop at a time: the jar's cookies are added before
 * each hop and the answer's Set-Cookie lines are stored after it. A redirect answer then yields a
 * follow-up request built anew from the caller's original headers, which the policy approves
 * before the loop repeats. The two policy factories return lambdas, the https-only one checking
 * the scheme before deferring to the store policy.
 */
#include "pkg/http/platform_client.h"

#include "pkg/http/header.h"
#include "pkg/util/string.h"

namespace http {

namespace {

// "POST" becomes "Post", the form that begins every error text of Do.
std::string opName(std::string_view method) {
  std::string out = util::toLower(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// True when host is target or one of its subdomains.
bool sameOrSubdomain(const std::string& host, const std::string& target) {
  if (host == target) return true;
  return host.size() > target.size() && host.ends_with(target) && host[host.size() - target.size() - 1] == '.';
}

// Drops the rest of a redirect answer's body so that its connection can serve again;
// a long body is abandoned with its connection.
void drain(Response& resp) {
  // Reads at most about 1 MiB in 16 KiB pieces; a read error or the end stops it early, and the
  // answer is closed either way.
  char buf[16 * 1024];
  size_t total = 0;
  while (total < (1 << 20)) {
    auto n = resp.read(buf, sizeof buf);
    if (!n || *n == 0) break;
    total += *n;
  }
  resp.close();
}

}  // namespace

HttpClient::RedirectPolicy storeRedirectPolicy(std::string authHost) {
  return [authenticate = "https://" + authHost +
                         "/WebObjects/MZFinance.woa/wa/authenticate"](const RawRequest& next) -> util::Result<bool> {
    auto* referer = next.header("Referer");
    // Do sets Referer to the previous hop's address unless the caller gave one, so a redirect
    // answering a request to that exact address is returned instead of followed.
    return !(referer && *referer == authenticate);
  };
}

HttpClient::RedirectPolicy httpsOnlyRedirectPolicy(std::string authHost) {
  return [store = storeRedirectPolicy(std::move(authHost))](const RawRequest& next) -> util::Result<bool> {
    auto to = parseUrl(next.url);
    // An address that does not parse is refused the same way.
    if (!to || to->scheme != "https") return util::fail(util::errorf("redirect to %q is not https", next.url));
    return store(next);
  };
}

util::Result<std::unique_ptr<Response>> HttpClient::Do(const RawRequest& original) const {
  const std::string op = opName(original.method);
  // Kept apart so each follow-up starts again from the caller's own cookies, not from the previous
  // hop's merged header.
  const std::string callerCookie = original.header("Cookie") ? *original.header("Cookie") : "";
  RawRequest req = original;
  std::string firstHost;
  if (auto u = parseUrl(original.url)) firstHost = u->host;

  for (int redirects = 0;; ++redirects) {
    // Cookies of the jar for this hop, after any the caller set.
    std::string cookie = req.header("Cookie") ? *req.header("Cookie") : "";
    if (jar_) {
      for (const auto& c : jar_->Cookies(req.url)) {
        if (!cookie.empty()) cookie += "; ";
        cookie += c.Name + "=" + c.Value;
      }
    }
    if (!cookie.empty()) req.setHeader("Cookie", cookie);

    RawRequest sent = req;
    auto resp = transport_->RoundTrip(sent);
    if (!resp) return util::fail(util::errorf("%s %q: %w", op, req.url, resp.error()));

    if (jar_) {
      std::vector<Cookie> got;
      // Lines that do not parse are skipped; cookies are stored from redirect answers too, so the
      // next hop can send them.
      for (const auto& line : (*resp)->headerValues("Set-Cookie"))
        if (auto c = parseSetCookie(line)) got.push_back(std::move(*c));
      if (!got.empty()) jar_->SetCookies(req.url, got);
    }

    int status = (*resp)->statusCode();
    auto location = (*resp)->header("Location");
    // A redirect status without a Location header is returned like any other answer.
    if (!isRedirect(status) || !location) return resp;

    auto target = resolveReference(req.url, *location);
    if (!target) {
      (*resp)->close();
      return util::fail(
          util::errorf("%s %q: failed to parse Location header %q: %w", op, req.url, *location, target.error()));
    }

    RawRequest next;
    next.url = *target;
    // Only 307 and 308 keep the method and body; any other redirect turns a POST into a bodiless
    // GET, while GET and HEAD stay as they are.
    if (status == 307 || status == 308) {
      next.method = req.method;
      next.body = req.body;
    } else {
      next.method = (req.method == "GET" || req.method == "HEAD") ? req.method : "GET";
    }
    // The caller's headers go along; the jar's cookies are added again for the new address.
    next.headers = original.headers;
    next.removeHeader("Cookie");
    if (!callerCookie.empty()) next.setHeader("Cookie", callerCookie);
    // The body headers go whenever the body was dropped.
    if (next.method != req.method || (status != 307 && status != 308)) {
      next.removeHeader("Content-Type");
      next.removeHeader("Content-Length");
    }
    auto from = parseUrl(req.url);
    auto to = parseUrl(next.url);
    // The test is against the first request's host, not the previous hop's, so credentials return
    // once a later hop comes back there; the jar's cookies are still added for the new address.
    if (from && to && !sameOrSubdomain(to->host, firstHost)) {
      for (const char* h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) next.removeHeader(h);
    }
    // No Referer on a step down from https to http, nor over one the caller set.
    if (!next.header("Referer") && !(from && to && from->scheme == "https" && to->scheme == "http"))
      next.setHeader("Referer", req.url);

    if (checkRedirect_) {
      auto follow = checkRedirect_(next);
      if (!follow) {
        (*resp)->close();
        return util::fail(util::errorf("%s %q: %w", op, req.url, follow.error()));
      }
      // The redirect answer itself is returned, neither drained nor closed.
      if (!*follow) return resp;
    }
    // redirects counts hops already followed, so with a limit of 10 the eleventh redirect answer
    // fails.
    if (redirects >= maxRedirects_) {
      (*resp)->close();
      return util::fail(util::errorf("%s %q: stopped after %d redirects", op, req.url, maxRedirects_));
    }
    drain(**resp);
    req = std::move(next);
  }
}

}  // namespace http
