/*
 * Builds the canned HTTP answers of the fake store. Each helper fills an Answer's status, content
 * type, body and headers, with a plist, JSON, text or HTML body, or points it at a package file
 * with a cutAfter or corruptAt offset. Failure plists differ by their failureType and
 * customerMessage keys, and each key is added only when its value is not empty. md5OfFile gives a
 * file's hex digest, and writeInflatingPackage writes a small ZIP whose first entry announces a
 * size and CRC that may differ from what its stream inflates to.
 */
#include "tests/fakes/store/answer.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

namespace fakes {

// Headers are appended, never replaced, so repeated names such as several Set-Cookie lines all
// stay, in the order given; returning *this allows chained calls.
Answer& Answer::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Answer& Answer::setCookie(std::string cookie) { return header("Set-Cookie", std::move(cookie)); }

Answer textAnswer(int status, std::string text) {
  Answer a;
  a.status = status;
  a.contentType = "text/plain; charset=utf-8";
  a.body = std::move(text);
  return a;
}

Answer plistAnswer(const Plist& body, int status) {
  Answer a;
  a.status = status;
  a.contentType = "application/x-apple-plist";
  a.body = body.toXml();
  return a;
}

Answer jsonAnswer(std::string json, int status) {
  Answer a;
  a.status = status;
  a.contentType = "application/json";
  a.body = std::move(json);
  return a;
}

// ---- authenticate ----

Answer authRedirect(std::string location) {
  Answer a = plistAnswer(Plist::dict(), 302);
  a.header("Location", std::move(location));
  return a;
}

Responder authRedirectToPod(int pod) {
  return [pod](const RecordedRequest& r) { return authRedirect("https://" + r.host + podAuthenticatePath(pod)); };
}

Answer authTryAgain(std::string customerMessage) { return authFailure("-5000", std::move(customerMessage)); }

Answer authCodeRequired() { return plistAnswer(Plist::dict({{"customerMessage", kCodeRequiredMessage}})); }

Answer authDisabled() { return plistAnswer(Plist::dict({{"customerMessage", kDisabledMessage}})); }

Answer authFailure(std::string failureType, std::string customerMessage) {
  Plist body = Plist::dict({{"failureType", std::move(failureType)}});
  // An empty message leaves the key out rather than sending an empty string.
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body);
}

Answer authSuccess(const StoreAccount& account) {
  Plist info = Plist::dict({{"appleId", account.appleId}});
  // The address dict appears when either name is set; with only a first name, lastName goes as an
  // empty string.
  if (!account.firstName.empty() || !account.lastName.empty())
    info.set("address", Plist::dict({{"firstName", account.firstName}, {"lastName", account.lastName}}));
  Plist body = Plist::dict({{"accountInfo", info}});
  if (!account.dsPersonId.empty()) body.set("dsPersonId", account.dsPersonId);
  if (!account.passwordToken.empty()) body.set("passwordToken", account.passwordToken);
  Answer a = plistAnswer(body);
  // The store front travels in a response header, not in the plist body.
  if (!account.storeFront.empty()) a.header(kStoreFrontHeader, account.storeFront);
  return a;
}

// ---- search and lookup ----

Answer searchAnswer(const std::vector<StoreApp>& apps, std::optional<std::int64_t> resultCount, int status) {
  nlohmann::json results = nlohmann::json::array();
  for (const auto& app : apps) {
    results.push_back({{"trackId", app.id},
                       {"bundleId", app.bundleId},
                       {"trackName", app.name},
                       {"version", app.version},
                       {"price", app.price},
                       {"kind", "software"}});
  }
  // resultCount defaults to the number of apps but can be set apart from it, e.g. 50 alongside two
  // results.
  nlohmann::json body = {{"resultCount", resultCount.value_or(static_cast<std::int64_t>(apps.size()))},
                         {"results", results}};
  return jsonAnswer(body.dump(), status);
}

// ---- volumeStoreDownloadProduct ----

Plist versionMetadata(const VersionInfo& v) {
  Plist m = Plist::dict();
  // Each key is written only when its field is set, meaning not empty or not zero. The list of
  // external ids is the exception: it is always present, even when empty.
  if (!v.bundleId.empty()) m.set("softwareVersionBundleId", v.bundleId);
  if (!v.name.empty()) {
    m.set("itemName", v.name);
    m.set("bundleDisplayName", v.name);
  }
  if (v.itemId != 0) m.set("itemId", v.itemId);
  if (!v.displayVersion.empty()) m.set("bundleShortVersionString", v.displayVersion);
  if (!v.releaseDate.empty()) m.set("releaseDate", v.releaseDate);
  if (v.externalVersionId != 0) m.set("softwareVersionExternalIdentifier", v.externalVersionId);
  Plist ids = Plist::array();
  for (auto id : v.externalVersionIds) ids.push(id);
  m.set("softwareVersionExternalIdentifiers", ids);
  return m;
}

Answer ticketAnswer(const std::vector<TicketItem>& items, int status) {
  Plist list = Plist::array();
  for (const auto& item : items) {
    Plist sinfs = Plist::array();
    // Each sinf's bytes go in as a plist data value next to its id.
    for (const auto& s : item.sinfs) sinfs.push(Plist::dict({{"id", s.id}, {"sinf", Plist::data(s.data)}}));
    Plist entry = Plist::dict({{"URL", item.url}, {"sinfs", sinfs}, {"metadata", item.metadata}});
    // md5 is left out when empty, so an entry can carry no checksum.
    if (!item.md5.empty()) entry.set("md5", item.md5);
    list.push(entry);
  }
  return plistAnswer(Plist::dict({{"songList", list}}), status);
}

Answer ticketFailure(std::string failureType, std::string customerMessage, int status) {
  Plist body = Plist::dict({{"failureType", std::move(failureType)}});
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body, status);
}

Answer ticketLicenseRequired() {
  return ticketFailure(kLicenseRequired, "Your license for this item could not be found.");
}

Answer ticketPasswordTokenExpired() {
  return ticketFailure(kPasswordTokenExpired, "Your password has changed or your session has expired.");
}

// ---- buyProduct ----

Answer buySuccess() { return plistAnswer(Plist::dict({{"jingleDocType", "purchaseSuccess"}, {"status", 0}})); }

Answer buyFailure(std::string failureType, std::string customerMessage, int status) {
  Plist body = Plist::dict();
  // failureType may be empty as well, which buySubscriptionRequired relies on to send a message
  // alone.
  if (!failureType.empty()) body.set("failureType", std::move(failureType));
  if (!customerMessage.empty()) body.set("customerMessage", std::move(customerMessage));
  return plistAnswer(body, status);
}

Answer buyTemporarilyUnavailable() {
  return buyFailure(kTemporarilyUnavailable, "This item is temporarily unavailable.");
}

Answer buySubscriptionRequired() { return buyFailure("", kSubscriptionRequiredMessage); }

Answer buyPasswordTokenExpired() {
  return buyFailure(kPasswordTokenExpired, "Your password has changed or your session has expired.");
}

Answer buyLicenseExists() { return plistAnswer(Plist::dict(), 500); }

// ---- packages ----

Answer packageFile(std::string path) {
  Answer a;
  a.contentType = "application/octet-stream";
  a.filePath = std::move(path);
  return a;
}

Answer packageNotFound() {
  Answer a;
  a.status = 404;
  a.contentType = "text/html; charset=utf-8";
  a.body = "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n";
  return a;
}

Answer packageError(int status) {
  // Starts from the 404 answer to reuse its HTML content type, then replaces the status and the
  // body; e.g. 503 gives a page titled "503 Error".
  Answer a = packageNotFound();
  a.status = status;
  a.body = "<html><head><title>" + std::to_string(status) + " Error</title></head><body><h1>Error " +
           std::to_string(status) + "</h1></body></html>\n";
  return a;
}

Answer packageCut(std::string path, std::int64_t bytes) {
  Answer a = packageFile(std::move(path));
  a.cutAfter = bytes;
  return a;
}

Answer packageCorrupted(std::string path, std::int64_t offset) {
  Answer a = packageFile(std::move(path));
  a.corruptAt = offset;
  return a;
}

Answer packageRedirect(std::string location, int status) {
  Answer a;
  a.status = status;
  a.contentType = "text/html; charset=utf-8";
  a.body = "<html><body>Moved</body></html>\n";
  a.header("Location", std::move(location));
  return a;
}

util::Result<std::string> md5OfFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return util::fail(util::errorf("cannot open package %q", path));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) EVP_DigestUpdate(ctx, buf, n);
  bool failed = std::ferror(f) != 0;
  // The file is closed and the digest context finished and freed before a read error is reported,
  // so neither leaks on that path.
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  if (failed) return util::fail(util::errorf("cannot read package %q", path));
  std::string hex;
  // Writes two lowercase hex digits per byte, so MD5's 16 bytes give 32 characters.
  for (unsigned i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

namespace {

// Writes little-endian, as ZIP fields are: 0x1234 goes out as 0x34 then 0x12, and put32 writes its
// low half first.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xffff));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// A local header and the matching central record of one entry (no Zip64, no extra field).
void headers(std::string& local, std::string& central, const std::string& name, uint16_t method, uint32_t crc,
             uint32_t compressed, uint32_t uncompressed, uint32_t offset) {
  // Local header fields in order: signature, version needed 20, flags 0, method, a fixed
  // time-and-date field, CRC, both sizes, name length and an extra-field length of 0.
  put32(local, 0x04034b50), put16(local, 20), put16(local, 0), put16(local, method), put32(local, 0x00210000);
  put32(local, crc), put32(local, compressed), put32(local, uncompressed);
  put16(local, static_cast<uint16_t>(name.size())), put16(local, 0);
  local += name;
  put32(central, 0x02014b50), put16(central, 0x031e), put16(central, 20), put16(central, 0), put16(central, method);
  put32(central, 0x00210000), put32(central, crc), put32(central, compressed), put32(central, uncompressed);
  put16(central, static_cast<uint16_t>(name.size())), put16(central, 0), put16(central, 0), put16(central, 0);
  // The external attributes hold the Unix mode 0644 in their upper 16 bits, and offset is where
  // this entry's local header starts in the file.
  put16(central, 0), put32(central, 0644u << 16), put32(central, offset);
  central += name;
}

}  // namespace

util::Status writeInflatingPackage(const std::string& path, const std::string& app, std::uint64_t announced,
                                   std::uint64_t inflated) {
  // The deflated zeros, produced chunk by chunk.
  std::string deflated;
  z_stream z{};
  // Negative window bits give a raw deflate stream with no zlib header or trailer, which is the
  // form ZIP method 8 stores.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return util::fail(util::newError("cannot start deflating"));
  std::vector<char> zeros(1 << 20, 0), out(1 << 16);
  uint64_t left = inflated;
  int rc = Z_OK;
  // Keeps going until all input has been fed and deflate reports the stream's end.
  do {
    // Feeds the zeros one megabyte at a time, and the last chunk asks for Z_FINISH. With inflated
    // at 0, the first pass takes nothing and finishes an empty stream at once.
    size_t take = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    left -= take;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Repeats while deflate filled the whole 64 KiB output buffer, since more output may still be
    // pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      deflated.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0 || rc != Z_STREAM_END);
  deflateEnd(&z);

  // The CRC-32 of what the header announces: `announced` zero bytes.
  uLong crc = crc32(0, nullptr, 0);
  // The CRC covers `announced` zeros, not `inflated` ones, so the header's CRC and size match the
  // stream only when the two counts are equal.
  for (uint64_t done = 0; done < announced;) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(announced - done, zeros.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(take));
    done += take;
  }

  const std::string plistName = "Payload/" + app + ".app/Info.plist";
  const std::string exeName = "Payload/" + app + ".app/" + app;
  const std::string exe = "executable bytes";
  std::string file, central;
  // The Info.plist entry comes first at offset 0, deflated, with its compressed size being the
  // real stream length and its uncompressed size the announced one.
  headers(file, central, plistName, 8, static_cast<uint32_t>(crc), static_cast<uint32_t>(deflated.size()),
          static_cast<uint32_t>(announced), 0);
  file += deflated;
  const uint32_t exeAt = static_cast<uint32_t>(file.size());
  const uint32_t exeCrc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(exe.data()), static_cast<uInt>(exe.size())));
  // The executable follows stored as method 0, with its CRC and sizes taken from its real bytes.
  headers(file, central, exeName, 0, exeCrc, static_cast<uint32_t>(exe.size()), static_cast<uint32_t>(exe.size()),
          exeAt);
  file += exe;
  const uint32_t directoryAt = static_cast<uint32_t>(file.size());
  file += central;
  // End of central directory record: disk numbers 0, two entries on this disk and two in total,
  // the directory's size and offset, and no comment.
  put32(file, 0x06054b50), put16(file, 0), put16(file, 0), put16(file, 2), put16(file, 2);
  put32(file, static_cast<uint32_t>(central.size())), put32(file, directoryAt), put16(file, 0);

  // fclose is the deleter, so the file is closed on every return path, including after a short
  // write.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!f || std::fwrite(file.data(), 1, file.size(), f.get()) != file.size())
    return util::fail(util::errorf("cannot write %q", path));
  return {};
}

}  // namespace fakes
