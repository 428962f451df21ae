#include <cctype>
#include <string_view>
#include <vector>

#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/package/package.h"
#include "pkg/util/crypto_library.h"
#include "pkg/util/string.h"
#include "pkg/zip/zip.h"

namespace appstore {

std::string fileName(const App& app, const std::string& version) {
  std::string name;
  auto add = [&](const std::string& part) {
    if (!name.empty()) name += '_';
    name += part;
  };
  if (!app.BundleID.empty()) add(app.BundleID);
  if (app.ID != 0) add(std::to_string(app.ID));
  if (!version.empty()) add(version);
  // The bundle identifier and the version come from the store: a "/" or NUL byte would
  // put the package outside the output directory (or cut its name short).
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  return util::sprintf("%s.ipa", name);
}

namespace {

bool isHttps(std::string_view url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  return true;
}

bool sameHex(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A digest context of libcrypto c; none without c.
struct DigestCtx {
  explicit DigestCtx(const util::CryptoLibrary* lib) : c(lib), p(lib ? lib->EVP_MD_CTX_new() : nullptr) {}
  ~DigestCtx() {
    if (c) c->EVP_MD_CTX_free(p);
  }
  DigestCtx(const DigestCtx&) = delete;
  DigestCtx& operator=(const DigestCtx&) = delete;
  const util::CryptoLibrary* c;
  EVP_MD_CTX* p;
};

}  // namespace

util::Status downloadFile(http::Client<http::Untyped>& client, const std::string& url, util::File& out,
                          const std::shared_ptr<ProgressIndicator>& progress, const std::string& md5) {
  if (!isHttps(url)) return util::fail(util::errorf("package address %q is not https", url));
  const util::CryptoLibrary* crypto = nullptr;
  if (!md5.empty()) {
    auto lib = util::cryptoLibrary();
    if (!lib) return util::fail(util::errorf("cannot compute the package checksum: %w", lib.error()));
    crypto = *lib;
  }
  auto req = client.NewRequest("GET", url, "");
  if (!req) return util::fail(util::errorf("failed to create request: %w", req.error()));
  auto resp = client.Do(*req);
  if (!resp) return util::fail(util::errorf("request failed: %w", resp.error()));
  if (int status = (*resp)->statusCode(); status != 200)
    return util::fail(util::errorf("the store answered the package request with status %d", status));

  DigestCtx digest(crypto);
  if (crypto && (digest.p == nullptr || crypto->EVP_DigestInit_ex(digest.p, crypto->EVP_md5(), nullptr) != 1))
    return util::fail(util::newError("cannot compute the package checksum"));

  const int64_t announced = (*resp)->contentLength();
  if (progress) progress->SetMax(announced);
  int64_t total = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = (*resp)->read(buf.data(), buf.size());
    if (!n) return util::fail(util::errorf("failed to write file: %w", n.error()));
    if (*n == 0) break;
    if (crypto) crypto->EVP_DigestUpdate(digest.p, buf.data(), *n);
    auto written = out.Write(std::string_view(buf.data(), *n));
    if (!written) return util::fail(util::errorf("failed to write file: %w", written.error()));
    total += static_cast<int64_t>(*n);
    if (progress) progress->Add(static_cast<int64_t>(*n));
  }
  if (announced >= 0 && total != announced)
    return util::fail(util::errorf("the package ended after %d of %d bytes", total, announced));
  if (crypto) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (crypto->EVP_DigestFinal_ex(digest.p, d, &len) != 1)
      return util::fail(util::newError("cannot compute the package checksum"));
    if (std::string got = util::hexLower(d, len); !sameHex(got, md5))
      return util::fail(util::errorf("the package's MD5 %s is not the %s the ticket gives", got, md5));
  }
  if (auto closed = out.Close(); !closed) return util::fail(util::errorf("failed to write file: %w", closed.error()));
  return {};
}

namespace {

// Without an MD5 in the ticket, the entries' CRC-32 values are what shows a damaged package:
// every entry is read through, decompressed, and its CRC-32 compared at its end.
util::Status checkEntries(zip::Reader& reader) {
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < reader.entries().size(); ++i) {
    auto entry = reader.openEntry(i);
    if (!entry) return util::fail(util::errorf("failed to check package: %w", entry.error()));
    for (;;) {
      auto n = entry->read(buf.data(), buf.size());
      if (!n) return util::fail(util::errorf("failed to check package: %w", n.error()));
      if (*n == 0) break;
    }
  }
  return {};
}

}  // namespace

util::Result<DownloadOutput> appstore::Download(const DownloadInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());

  auto item =
      sendTicket(*downloadClient_, downloadRequest(hosts_, input.Account, input.App, *guid, input.ExternalVersionID));
  if (!item) return util::fail(item.error());

  std::string version = "unknown";
  if (auto it = item->Metadata.find("bundleShortVersionString"); it != item->Metadata.end())
    version = metadataText(it->second);

  auto destination = resolveDestinationPath(input.App, version, input.OutputPath);
  if (!destination) return util::fail(util::errorf("failed to resolve destination path: %w", destination.error()));

  // The package goes to a file of its own beside the destination, held locked until it is
  // removed; an earlier package at the destination is replaced only by the finished rewrite.
  // After a failure the directory holds what it held before, less the temporaries that
  // killed downloads of this package left.
  removeStaleTemporaries(*os_, *destination);
  auto tmp = createHeldTemporaryBeside(*os_, *destination);
  if (!tmp)
    return util::fail(
        util::errorf("failed to download file: %w", util::errorf("failed to open file: %w", tmp.error())));
  // A failure below removes the temporary as `tmp` goes.
  const std::string tmpPath = tmp->temporary.path();

  if (auto got = downloadFile(*httpClient_, item->URL, tmp->temporary.file(), input.Progress, item->HashMD5); !got)
    return util::fail(util::errorf("failed to download file: %w", got.error()));

  // One reading of the archive's central directory serves the CRC check, the checks of the
  // rewrite and the rewrite itself. The file outlives the reader.
  const bool checkCrc = item->HashMD5.empty();
  auto archive = openDownloadedArchive(*os_, tmpPath);
  if (!archive) {
    // A file that is no archive at all goes without the CRC check, to fail as the rewrite
    // opens it.
    const ArchiveOpenFailure& failure = archive.error();
    if (checkCrc && !failure.fileOpened)
      return util::fail(util::errorf("failed to download file: %w",
                                     util::errorf("failed to check package: %w", failure.error.cause())));
    return util::fail(util::errorf("failed to apply patches: %w", failure.error));
  }
  if (checkCrc) {
    if (auto checked = checkEntries(archive->reader); !checked)
      return util::fail(util::errorf("failed to download file: %w", checked.error()));
  }

  // The metadata entry and the ticket's sinfs go into the temporary file itself, which then
  // becomes the package in one rename: no temporary file is left to remove, and the
  // destination changes only from one complete package to the next. What ReplicateSinf,
  // given these sinfs, would refuse in the package is refused first.
  if (auto done = completePackage(*os_, *archive, plist::PlistValue(item->Metadata), input.Account, item->Sinfs,
                                  tmpPath, *destination);
      !done)
    return util::fail(util::errorf("failed to apply patches: %w", done.error()));
  tmp->temporary.keep();  // it is the package now

  return DownloadOutput{*destination, std::move(item->Sinfs)};
}

util::Result<bool> appstore::isDirectory(const std::string& path) {
  auto info = os_->Stat(path);
  if (!info) {
    if (os_->IsNotExist(info.error())) return false;
    return util::fail(util::errorf("failed to read file metadata: %w", info.error()));
  }
  return info->isDir;
}

util::Result<std::string> appstore::resolveDestinationPath(const App& app, const std::string& version,
                                                           const std::string& outputPath) {
  const std::string file = fileName(app, version);
  if (outputPath.empty()) {
    auto wd = os_->Getwd();
    if (!wd) return util::fail(util::errorf("failed to get current directory: %w", wd.error()));
    return util::sprintf("%s/%s", *wd, file);
  }
  auto dir = isDirectory(outputPath);
  if (!dir) return util::fail(util::errorf("failed to determine whether path is a directory: %w", dir.error()));
  if (*dir) return util::sprintf("%s/%s", outputPath, file);
  return outputPath;
}

}  // namespace appstore
