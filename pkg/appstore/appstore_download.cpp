#include <fcntl.h>

#include "pkg/appstore/appstore_record.h"
#include "pkg/appstore/download_patch.h"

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

util::Result<DownloadOutput> appstore::Download(const DownloadInput& input) {
  auto guid = deviceIdentifier(*machine_);
  if (!guid) return util::fail(guid.error());

  auto item = sendTicket(*downloadClient_, downloadRequest(input.Account, input.App, *guid, input.ExternalVersionID));
  if (!item) return util::fail(item.error());

  std::string version = "unknown";
  if (auto it = item->Metadata.find("bundleShortVersionString"); it != item->Metadata.end())
    version = metadataText(it->second);

  auto destination = resolveDestinationPath(input.App, version, input.OutputPath);
  if (!destination) return util::fail(util::errorf("failed to resolve destination path: %w", destination.error()));

  const std::string tmpPath = util::sprintf("%s.tmp", *destination);
  if (auto got = downloadFile(*httpClient_, *os_, item->URL, tmpPath, input.Progress); !got)
    return util::fail(util::errorf("failed to download file: %w", got.error()));

  if (auto patched = applyPatches(*os_, http::PlistValue(item->Metadata), input.Account, tmpPath, *destination);
      !patched)
    return util::fail(util::errorf("failed to apply patches: %w", patched.error()));

  if (auto removed = os_->Remove(tmpPath); !removed)
    return util::fail(util::errorf("failed to remove file: %w", removed.error()));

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

util::Status downloadFile(http::Client<http::Untyped>& client, util::OperatingSystem& os, const std::string& url,
                          const std::string& dst, const std::shared_ptr<ProgressIndicator>& progress) {
  auto req = client.NewRequest("GET", url, "");
  if (!req) return util::fail(util::errorf("failed to create request: %w", req.error()));
  auto resp = client.Do(*req);
  if (!resp) return util::fail(util::errorf("request failed: %w", resp.error()));

  // Truncated when it exists, so no bytes of an earlier, longer file stay behind.
  auto file = os.OpenFile(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return util::fail(util::errorf("failed to open file: %w", file.error()));

  if (progress) progress->SetMax((*resp)->contentLength());
  char buf[64 * 1024];
  for (;;) {
    auto n = (*resp)->read(buf, sizeof buf);
    if (!n) return util::fail(util::errorf("failed to write file: %w", n.error()));
    if (*n == 0) break;
    auto written = (*file)->Write(std::string_view(buf, *n));
    if (!written) return util::fail(util::errorf("failed to write file: %w", written.error()));
    if (progress) progress->Add(static_cast<int64_t>(*n));
  }
  if (auto closed = (*file)->Close(); !closed)
    return util::fail(util::errorf("failed to write file: %w", closed.error()));
  return {};
}

}  // namespace appstore
