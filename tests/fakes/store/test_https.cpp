#include "tests/fakes/store/test_https.h"

#include <curl/curl.h>
#include <strings.h>

namespace fakes::selftest {

// Gives "" both when the header is absent and when its value is empty.
std::string HttpsReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// Every match, in the order the headers arrived.
std::vector<std::string> HttpsReply::headerValues(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out.push_back(v);
  return out;
}

namespace {

// Passed to both callbacks as their user pointer; it lives on fetch()'s stack for the whole
// transfer.
struct Exchange {
  const HttpsRequest* request;
  HttpsReply* reply;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  // Counted before the sink runs, so bytes includes a chunk the sink rejected.
  ex->reply->bytes += len;
  // Returning 0 instead of len makes curl abort with a write error, which then shows in
  // reply.error.
  if (ex->request->sink) return ex->request->sink(data, len) ? len : 0;
  ex->reply->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Trailing CR and LF removed; the blank line ending the head then has no colon and is dropped.
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  size_t colon = line.find(':');
  // Status lines are skipped even when their reason phrase holds a colon.
  if (colon != std::string::npos && !line.starts_with("HTTP/")) {
    // Only spaces after the colon are trimmed: "X:   a" gives "a", "X:" gives "".
    size_t start = line.find_first_not_of(' ', colon + 1);
    ex->reply->headers.emplace_back(line.substr(0, colon), start == std::string::npos ? "" : line.substr(start));
  }
  return size * n;
}

}  // namespace

HttpsReply fetch(const HttpsRequest& request, const std::string& caPath, int port) {
  HttpsReply reply;
  Exchange ex{&request, &reply};
  CURL* curl = curl_easy_init();
  curl_slist* resolve = nullptr;
  for (const char* host : {"buy.store.test", "p25-buy.store.test", "search.store.test", "localhost"})
    resolve = curl_slist_append(resolve, (std::string(host) + ":" + std::to_string(port) + ":127.0.0.1").c_str());
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST") {
    // curl reads the body straight from request.body, so it must stay unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caPath.c_str());
  // Keeps curl from using signals for timeouts, which matters when tests call it off the main
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) reply.error = curl_easy_strerror(rc);
  // status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return reply;
}

Pki testPki() {
  std::string dir = FAKESTORE_TESTPKI_DIR;
  return {dir + "/server.pem", dir + "/server-key.pem", dir + "/ca.pem"};
}

std::string plistBody(const std::vector<std::pair<std::string, std::string>>& strings,
                      const std::vector<std::pair<std::string, long long>>& integers) {
  // Keys and values go in unescaped, so callers must pass text that is already valid XML.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
      "<plist version=\"1.0\"><dict>";
  for (const auto& [k, v] : strings) out += "<key>" + k + "</key><string>" + v + "</string>";
  for (const auto& [k, v] : integers) out += "<key>" + k + "</key><integer>" + std::to_string(v) + "</integer>";
  return out + "</dict></plist>";
}

}  // namespace fakes::selftest
