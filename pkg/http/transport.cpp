/*
 * Carries one HTTP request to one response over libcurl and streams the body back. For each
 * request, RoundTrip builds a CurlHop: setup configures its easy handle, and start drives a
 * private multi handle until the header block is complete. start then hands the hop itself to the
 * Response as its BodyReader. Later reads resume the transfer on demand, pausing it while 1 MiB
 * sits unread. All hops share one process-wide Share handle guarded by a mutex per lock kind, and
 * each transport reads its CA blob once under its own mutex.
 */
#include "pkg/http/transport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include "pkg/http/curl_library.h"
#include "pkg/http/header.h"
#include "pkg/util/operatingsystem.h"
#include "pkg/util/string.h"

namespace http {

// ---- RawRequest and Response ----

void RawRequest::setHeader(std::string_view name, std::string value) {
  // The name is stored in canonical form, so names differing only in case replace each other.
  headers.insert_or_assign(canonicalHeaderKey(name), std::move(value));
}

const std::string* RawRequest::header(std::string_view name) const {
  auto it = headers.find(canonicalHeaderKey(name));
  return it == headers.end() ? nullptr : &it->second;
}

void RawRequest::removeHeader(std::string_view name) { headers.erase(canonicalHeaderKey(name)); }

Response::Response(int status, std::vector<std::pair<std::string, std::string>> headers, std::string url,
                   int64_t contentLength, std::unique_ptr<BodyReader> body)
    : status_(status),
      headers_(std::move(headers)),
      url_(std::move(url)),
      contentLength_(contentLength),
      body_(std::move(body)) {}

std::optional<std::string> Response::header(std::string_view name) const {
  // Linear case-insensitive scan; the first matching header in arrival order wins.
  auto key = util::toLower(name);
  for (const auto& [k, v] : headers_)
    if (util::toLower(k) == key) return v;
  return std::nullopt;
}

std::vector<std::string> Response::headerValues(std::string_view name) const {
  auto key = util::toLower(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : headers_)
    if (util::toLower(k) == key) out.push_back(v);
  return out;
}

std::map<std::string, std::string> Response::joinedHeaders() const {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : headers_) {
    // Repeated names merge in arrival order: Set-Cookie "a=1" then "b=2" gives "a=1; b=2".
    auto [it, fresh] = out.try_emplace(k, v);
    if (!fresh) it->second += "; " + v;
  }
  return out;
}

util::Result<size_t> Response::read(char* buf, size_t n) {
  // Fails after close() has released the body.
  if (!body_) return util::fail(util::newError("read on closed body"));
  return body_->read(buf, n);
}

util::Result<std::string> Response::readAll() { return readAll(SIZE_MAX); }

util::Result<std::string> Response::readAll(size_t limit) {
  auto tooLarge = [&] { return util::fail(util::errorf("the answer is larger than %d bytes", limit)); };
  // An announced length (above zero) beyond the limit fails before any byte is read; -1 or 0 falls
  // through to counting.
  if (contentLength_ > 0 && static_cast<uint64_t>(contentLength_) > limit) return tooLarge();
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return util::fail(n.error());
    if (*n == 0) return out;
    // out.size() never exceeds limit here, so the subtraction cannot wrap.
    if (*n > limit - out.size()) return tooLarge();
    out.append(buf, *n);
  }
}

// ---- AddHeaderTransport ----

util::Result<std::unique_ptr<Response>> AddHeaderTransport::RoundTrip(RawRequest& req) {
  auto* ua = req.header("User-Agent");
  // A missing or empty User-Agent is replaced; a caller's non-empty value is kept.
  if (!ua || ua->empty()) req.setHeader("User-Agent", std::string(kUserAgent));
  auto resp = T->RoundTrip(req);
  // Only failures are wrapped; a successful response passes through untouched.
  if (!resp) return util::fail(util::errorf("failed to make round trip: %w", resp.error()));
  return resp;
}

// ---- the curl transport ----

namespace detail {

util::Result<std::string> trustedRoots(util::OperatingSystem& os, const std::string& systemBundle,
                                       const std::string& extraFile) {
  std::string out;
  if (!systemBundle.empty()) {
    // A system bundle that cannot be read is skipped silently; only the extra file is required.
    if (auto sys = util::readRegularFile(os, systemBundle, kMaxCaFileBytes)) {
      out = std::move(*sys);
      // Ends the bundle with a newline so the first certificate of the extra file starts on its
      // own line.
      if (!out.empty() && out.back() != '\n') out += '\n';
    }
  }
  auto extra = util::readRegularFile(os, extraFile, kMaxCaFileBytes);
  if (!extra) return util::fail(util::errorf("cannot read CA file %q: %w", extraFile, extra.error()));
  // A file without a PEM certificate marker is refused even if it was readable.
  if (extra->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return util::fail(util::errorf("CA file %q holds no certificate", extraFile));
  out += *extra;
  return out;
}

}  // namespace detail

namespace {

// A setting or a piece of information that libcurl refused: "cannot <what>: <libcurl's reason>".
util::Status refused(const std::string& what, const char* reason) {
  return util::fail(util::newError("cannot " + what + ": " + reason));
}

// One share handle for every transfer of the process: connections, DNS and TLS sessions.
class Share {
 public:
  // Options are set in order; status() keeps the first refusal and ignores later ones.
  explicit Share(const CurlLibrary& curl) : curl_(curl) {
    share_ = curl_.share_init();
    set(CURLSHOPT_LOCKFUNC, "CURLSHOPT_LOCKFUNC", &Share::lock);
    set(CURLSHOPT_UNLOCKFUNC, "CURLSHOPT_UNLOCKFUNC", &Share::unlock);
    set(CURLSHOPT_USERDATA, "CURLSHOPT_USERDATA", this);
    set(CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_CONNECT);
    set(CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_DNS);
    set(CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_SSL_SESSION);
  }
  CURLSH* get() const { return share_; }
  // Whether the share can serve transfers: the first option that libcurl refused when the
  // share was made, "cannot set CURLSHOPT_<name>: <libcurl's reason>".
  const util::Status& status() const { return setupStatus_; }

 private:
  template <class T>
  void set(CURLSHoption option, const char* name, T value) {
    CURLSHcode rc = curl_.share_setopt(share_, option, value);
    // Once a refusal is stored, setupStatus_ is false and later refusals are ignored.
    if (rc == CURLSHE_OK || !setupStatus_) return;
    setupStatus_ = refused(std::string("set ") + name, curl_.share_strerror(rc));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // One mutex per kind of shared data; the modulo keeps any kind libcurl passes inside the
    // array.
    static_cast<Share*>(self)->mu_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Share*>(self)->mu_[data % kLocks].unlock(); }

  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  const CurlLibrary& curl_;
  CURLSH* share_;
  util::Status setupStatus_;  // ok, or the first option that libcurl refused
  std::mutex mu_[kLocks];
};

Share& share(const CurlLibrary& curl) {
  // Never destroyed: connections may still be cached when static destructors run.
  static Share* s = new Share(curl);
  return *s;
}

// Past this many buffered bytes the transfer pauses until the reader catches up.
constexpr size_t kBufferLimit = 1 << 20;

class CurlHop : public BodyReader {
 public:
  explicit CurlHop(const CurlLibrary& curl) : curl_(curl), multi_(curl.multi_init()), easy_(curl.easy_init()) {
    errbuf_[0] = 0;
  }
  ~CurlHop() override {
    // The easy handle is detached from the multi handle before either is cleaned up, and only if
    // it was attached.
    if (added_) curl_.multi_remove_handle(multi_, easy_);
    curl_.easy_cleanup(easy_);
    curl_.multi_cleanup(multi_);
    curl_.slist_free_all(headerList_);
    curl_.slist_free_all(resolve_);
  }

  // roots gives the CA blob for options.caFile.
  util::Status setup(const RawRequest& req, const ClientOptions& options,
                     const std::function<util::Result<std::string>()>& roots) {
    // Any failed handle creation in the constructor surfaces here, before options are touched.
    if (!multi_ || !easy_) return util::fail(util::newError("cannot start a transfer"));
    if (auto checked = checkHeaders(req.headers); !checked) return checked;
    url_ = req.url;
    // Kept as a member because CURLOPT_POSTFIELDS points at the caller's bytes without copying,
    // and they must outlive the transfer.
    body_ = req.body;
    const Share& shared = share(curl_);
    // A share that refused an option fails every request with that refusal.
    if (!shared.status()) return shared.status();
    set(CURLOPT_SHARE, shared.get());
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &CurlHop::onHeader);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &CurlHop::onWrite);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, options.lowSpeedLimit);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(options.lowSpeedTime.count())));

    const auto& m = req.method;
    // POST, PUT and PATCH send a body even when it is empty, and any other method sends one when a
    // body is given.
    bool sendsBody = !body_.empty() || m == "POST" || m == "PUT" || m == "PATCH";
    if (m == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (sendsBody) {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDS, body_.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      // PUT, PATCH and other methods with a body still use POST's body handling; only the method
      // name on the request line changes.
      if (m != "POST") set(CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m != "GET") {
      set(CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    // Only the caller's headers go out: curl's own Accept, Expect and form Content-Type are
    // switched off.
    bool hasAccept = false, hasContentType = false;
    for (const auto& [k, v] : req.headers) {
      // The Cookie header goes through CURLOPT_COOKIE rather than the header list.
      if (k == "Cookie") {
        cookie_ = v;
        set(CURLOPT_COOKIE, cookie_.c_str());
        continue;
      }
      if (k == "Accept") hasAccept = true;
      if (k == "Content-Type") hasContentType = true;
      // curl sends "Name;" as a header with an empty value; "Name:" with nothing after it would
      // remove the header instead.
      std::string line = v.empty() ? k + ";" : k + ": " + v;
      headerList_ = curl_.slist_append(headerList_, line.c_str());
    }
    // An empty "Accept:" suppresses curl's default Accept header.
    if (!hasAccept) headerList_ = curl_.slist_append(headerList_, "Accept:");
    if (!hasContentType) headerList_ = curl_.slist_append(headerList_, "Content-Type:");
    headerList_ = curl_.slist_append(headerList_, "Expect:");
    set(CURLOPT_HTTPHEADER, headerList_);

    if (!options.caFile.empty()) {
      auto blobBytes = roots();
      if (!blobBytes) return util::fail(blobBytes.error());
      // CURL_BLOB_COPY makes libcurl copy the bytes, so blob and blobBytes may go out of scope
      // after the call.
      curl_blob blob{blobBytes->data(), blobBytes->size(), CURL_BLOB_COPY};
      set(CURLOPT_CAINFO_BLOB, &blob);
    }
    for (const auto& r : options.resolve) resolve_ = curl_.slist_append(resolve_, r.c_str());
    if (resolve_) set(CURLOPT_RESOLVE, resolve_);
    // Ok, or the first option libcurl refused; later options were still attempted.
    return setupStatus_;
  }

  // Runs the transfer until the response's headers are complete.
  util::Result<std::unique_ptr<Response>> start(std::unique_ptr<CurlHop> self) {
    // The handle is marked added only on success, so the destructor never removes a handle that
    // was never added.
    if (curl_.multi_add_handle(multi_, easy_) != CURLM_OK) return util::fail(util::newError("cannot start a transfer"));
    added_ = true;
    while (!headersDone_ && !finished_) pump();
    if (!headersDone_) {
      // A refusal recorded during the transfer takes precedence, then curl's own error, then a
      // transfer that ended without a header block.
      if (!setupStatus_) return util::fail(setupStatus_.error());
      if (result_ != CURLE_OK) return util::fail(curlError());
      return util::fail(util::newError("the server sent no response"));
    }
    curl_off_t length = -1;
    // libcurl reports -1 when no length was announced, matching Response::contentLength.
    if (!get(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, "CURLINFO_CONTENT_LENGTH_DOWNLOAD_T", &length))
      return util::fail(setupStatus_.error());
    int status = status_;
    auto headers = std::move(headers_);
    auto url = url_;
    // The hop moves into the Response as its body reader, so the transfer lives exactly as long as
    // the Response.
    return std::make_unique<Response>(status, std::move(headers), std::move(url), static_cast<int64_t>(length),
                                      std::move(self));
  }

  util::Result<size_t> read(char* buf, size_t n) override {
    // Loops until unread bytes exist or the transfer is over; a drained buffer is reset so it does
    // not grow.
    while (bufPos_ == buffer_.size()) {
      buffer_.clear();
      bufPos_ = 0;
      if (finished_) {
        if (result_ != CURLE_OK) return util::fail(curlError());
        return size_t{0};
      }
      // Resuming makes libcurl deliver the held chunk again, possibly inside easy_pause itself, so
      // the loop rechecks the buffer before pumping.
      if (paused_) {
        paused_ = false;
        curl_.easy_pause(easy_, CURLPAUSE_CONT);
        continue;
      }
      pump();
    }
    // Hands out at most n of the buffered bytes; the rest stay for the next read.
    size_t k = std::min(n, buffer_.size() - bufPos_);
    std::memcpy(buf, buffer_.data() + bufPos_, k);
    bufPos_ += k;
    return k;
  }

 private:
  // Sets one option of the transfer. The first option that libcurl refuses is kept, and setup
  // fails with it: "cannot set CURLOPT_<name>: <libcurl's reason>".
  template <class T>
  void set(CURLoption option, T value) {
    CURLcode rc = curl_.easy_setopt(easy_, option, value);
    if (rc == CURLE_OK || !setupStatus_) return;
    // Names the option when libcurl knows it; otherwise the numeric id is used, as in "option
    // 10002".
    const curl_easyoption* known = curl_.easy_option_by_id(option);
    std::string name = known ? std::string("CURLOPT_") + known->name : "option " + std::to_string(option);
    setupStatus_ = refused("set " + name, curl_.easy_strerror(rc));
  }

  // Reads one piece of information about the transfer; false when libcurl refuses it. The
  // first refusal is kept like a refused option, and the round trip fails with it:
  // "cannot get CURLINFO_<name>: <libcurl's reason>".
  template <class T>
  bool get(CURLINFO info, const char* name, T* value) {
    CURLcode rc = curl_.easy_getinfo(easy_, info, value);
    if (rc == CURLE_OK) return true;
    // Only the first refusal is kept, as with set.
    if (setupStatus_) setupStatus_ = refused(std::string("get ") + name, curl_.easy_strerror(rc));
    return false;
  }

  // Advances the transfer once and records its end. It blocks for up to 1000 ms only while the
  // header block is still being awaited, or while nothing is buffered and the transfer is not
  // paused. Otherwise it returns at once so the caller can consume buffered bytes or resume.
  void pump() {
    int running = 0;
    curl_.multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_.multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (!finished_ && !headersDone_ && running) {
      curl_.multi_poll(multi_, nullptr, 0, 1000, nullptr);
    } else if (!finished_ && bufPos_ == buffer_.size() && !paused_ && running) {
      curl_.multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  util::Error curlError() const {
    // libcurl's detailed message in errbuf_ is preferred over the generic text for result_.
    if (errbuf_[0]) return util::newError(errbuf_);
    return util::newError(curl_.easy_strerror(result_));
  }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
      s.remove_suffix(1);
    return s;
  }

  static size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* self = static_cast<CurlHop*>(ud);
    size_t total = size * n;
    // Lines after the header block are trailers and are not recorded.
    if (self->headersDone_) return total;  // trailers
    std::string_view line(p, total);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Each status line starts a fresh header block, discarding headers of any earlier block.
    if (line.starts_with("HTTP/")) {
      self->headers_.clear();
      return total;
    }
    if (line.empty()) {
      long code = 0;
      // Without the status the answer cannot be read: the transfer stops, and the round trip
      // fails with the refusal.
      if (!self->get(CURLINFO_RESPONSE_CODE, "CURLINFO_RESPONSE_CODE", &code)) return 0;
      // A 1xx block is dropped; headersDone_ stays false until the final status arrives.
      if (code >= 100 && code < 200) {  // interim answer: the real one follows
        self->headers_.clear();
        return total;
      }
      self->status_ = static_cast<int>(code);
      self->headersDone_ = true;
      return total;
    }
    // An indented line continues the previous header's value, joined with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !self->headers_.empty()) {
      auto more = trim(line);
      if (!more.empty()) self->headers_.back().second += " " + std::string(more);
      return total;
    }
    auto colon = line.find(':');
    // A line without a colon carries no header and is skipped.
    if (colon == std::string_view::npos) return total;
    self->headers_.emplace_back(canonicalHeaderKey(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
    return total;
  }

  static size_t onWrite(char* p, size_t size, size_t n, void* ud) {
    auto* self = static_cast<CurlHop*>(ud);
    size_t total = size * n;
    // At 1 MiB unread the chunk is refused with a pause; libcurl keeps it and redelivers it after
    // read() resumes.
    if (self->buffer_.size() - self->bufPos_ >= kBufferLimit) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // Once every buffered byte has been read, the buffer restarts from empty instead of growing.
    if (self->bufPos_ > 0 && self->bufPos_ == self->buffer_.size()) {
      self->buffer_.clear();
      self->bufPos_ = 0;
    }
    self->buffer_.append(p, total);
    return total;
  }

  const CurlLibrary& curl_;
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
  curl_slist* headerList_ = nullptr;
  curl_slist* resolve_ = nullptr;
  util::Status setupStatus_;  // the first option or information that libcurl refused
  // libcurl writes its message for the last failure here; cleared at construction so an empty
  // buffer means none.
  char errbuf_[CURL_ERROR_SIZE];
  // Held as members so the pointers given to libcurl stay valid for the whole transfer.
  std::string url_, body_, cookie_;

  std::vector<std::pair<std::string, std::string>> headers_;
  int status_ = 0;
  bool headersDone_ = false;
  std::string buffer_;
  size_t bufPos_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
};

class CurlTransport : public RoundTripper {
 public:
  CurlTransport(std::shared_ptr<util::OperatingSystem> os, ClientOptions options)
      : os_(std::move(os)), options_(std::move(options)) {}
  util::Result<std::unique_ptr<Response>> RoundTrip(RawRequest& req) override {
    auto curl = curlLibrary();
    if (!curl) return util::fail(curl.error());
    auto hop = std::make_unique<CurlHop>(**curl);
    // roots is called only when options.caFile is set, so without one the CA file is never read.
    if (auto s = hop->setup(req, options_, [&] { return trustedRoots(**curl); }); !s) return util::fail(s.error());
    // The raw pointer is taken before hop is moved into start, which receives ownership.
    auto* raw = hop.get();
    return raw->start(std::move(hop));
  }

 private:
  // The CA blob for the extra CA file, read once.
  util::Result<std::string> trustedRoots(const CurlLibrary& curl) {
    std::lock_guard l(rootsMu_);
    // Only a successful read is cached, so a failed read is retried on the next request.
    if (!roots_.empty()) return roots_;
    std::string system;
    if (CURL* e = curl.easy_init()) {
      char* path = nullptr;
      // Asks libcurl for its built-in CA bundle path; when none is known, only the extra file is
      // trusted.
      if (curl.easy_getinfo(e, CURLINFO_CAINFO, &path) == CURLE_OK && path) system = path;
      curl.easy_cleanup(e);
    }
    auto r = detail::trustedRoots(*os_, system, options_.caFile);
    if (!r) return r;
    roots_ = *r;
    return roots_;
  }

  const std::shared_ptr<util::OperatingSystem> os_;
  const ClientOptions options_;
  std::mutex rootsMu_;
  std::string roots_;
};

}  // namespace

std::shared_ptr<RoundTripper> newTransport(std::shared_ptr<util::OperatingSystem> os, const ClientOptions& options) {
  // Each call gets its own CA cache, but all transports share the process-wide connection share.
  return std::make_shared<CurlTransport>(std::move(os), options);
}

}  // namespace http
