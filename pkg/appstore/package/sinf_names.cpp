#include "pkg/appstore/package/sinf_names.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/plist/plist.h"
#include "pkg/util/string.h"
#include "pkg/zip/zip.h"

namespace appstore {

namespace {

constexpr std::string_view kInfoPlistMark = ".app/Info.plist";
constexpr std::string_view kManifestSuffix = ".app/SC_Info/Manifest.plist";
constexpr std::string_view kWatchMark = "/Watch/";
// The largest Info.plist or manifest that is read (16 MiB).
constexpr uint64_t kMaxPlistEntrySize = uint64_t{16} << 20;
// The most values either may stand for, as many as a store answer may (2^18): a binary list of
// a few kilobytes that shares one list thousands of times stands for millions of values, each
// a node of the tree the reader builds.
constexpr uint64_t kMaxPackagePlistValues = uint64_t{1} << 18;

// What is read of the package's sinf manifest.
struct packageManifest {
  std::vector<std::string> SinfPaths;  // "SinfPaths"
};

// What is read of the app's information property list.
struct packageInfo {
  std::string BundleExecutable;  // "CFBundleExecutable"
};

// The last element of a slash-separated path; trailing slashes are ignored and an empty
// remainder gives ".".
std::string lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The elements of a path inside the app bundle as whoever extracts the package may take
// them: a backslash counts as a separator too, as some extractors take it for one. Empty
// elements are kept.
std::vector<std::string_view> pathElements(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A path inside the app bundle that stays inside it for whoever extracts the package: not
// absolute and without a ".." element.
bool staysInBundle(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  for (std::string_view element : pathElements(path))
    if (element == "..") return false;
  return true;
}

// The file that a path inside the app bundle names when the package is extracted, for
// telling two paths of one file apart from two files: its elements without the empty ones
// and ".", so that "./a//b/" names the file of "a/b". The elements are compared byte for
// byte: the device's file system tells case, so "A.sinf" and "a.sinf" are two files.
std::string fileNamed(std::string_view path) {
  std::string file;
  for (std::string_view element : pathElements(path)) {
    if (element.empty() || element == ".") continue;
    if (!file.empty()) file += '/';
    file += element;
  }
  return file;
}

// The sinf entries go to "Payload/<bundle name>.app/...": a name that climbs out of that
// folder (through backslashes, which some extractors take for separators) is refused.
util::Result<std::string> readBundleName(const zip::Reader& reader) {
  for (const auto& e : reader.entries()) {
    std::string_view name = e.name;
    if (!util::contains(name, kInfoPlistMark) || util::contains(name, kWatchMark)) continue;
    if (name.ends_with(kInfoPlistMark)) name.remove_suffix(kInfoPlistMark.size());
    std::string bundle = lastElement(name);
    if (!staysInBundle(bundle + ".app"))
      return util::fail(util::errorf("bundle name %q leaves the payload folder", bundle));
    return bundle;
  }
  return util::fail(util::newError("could not read bundle name"));
}

// Reads the first entry that `match` accepts, whole, and decodes it into *out; false when
// no entry matches.
template <class Match>
util::Result<bool> readPlistEntry(zip::Reader& reader, Match match, plist::PlistValue* out) {
  const auto& entries = reader.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!match(std::string_view(entries[i].name))) continue;
    // Read whole into memory, so bounded first; the reader stops at the announced size.
    if (entries[i].uncompressedSize > kMaxPlistEntrySize)
      return util::fail(
          util::errorf("failed to copy data: %w",
                       util::errorf("entry %q announces %d bytes, more than the %d a property list may have",
                                    entries[i].name, entries[i].uncompressedSize, kMaxPlistEntrySize)));
    auto entry = reader.openEntry(i);
    if (!entry) return util::fail(util::errorf("failed to open file: %w", entry.error()));
    auto bytes = entry->readAll();
    if (!bytes) return util::fail(util::errorf("failed to copy data: %w", bytes.error()));
    auto value = plist::parsePlist(*bytes, kMaxPackagePlistValues);
    if (!value) return util::fail(util::errorf("failed to unmarshal data: %w", value.error()));
    *out = std::move(*value);
    return true;
  }
  return false;
}

util::Status needDict(const plist::PlistValue& v) {
  if (v.dict() != nullptr) return {};
  return util::fail(util::errorf("failed to unmarshal data: %w", util::errorf("property list is a %s, not a dictionary",
                                                                              plist::PlistValue::kindName(v.kind()))));
}

util::Result<std::optional<packageManifest>> readManifestPlist(zip::Reader& reader) {
  plist::PlistValue plist;
  auto found = readPlistEntry(
      reader, [](std::string_view n) { return n.ends_with(kManifestSuffix); }, &plist);
  if (!found) return util::fail(found.error());
  if (!*found) return std::optional<packageManifest>();
  if (auto ok = needDict(plist); !ok) return util::fail(ok.error());
  packageManifest m;
  if (const auto* paths = plist.find("SinfPaths")) {
    const auto* list = paths->array();
    if (list == nullptr)
      return util::fail(
          util::errorf("failed to unmarshal data: %w",
                       util::errorf("SinfPaths is a %s, not an array", plist::PlistValue::kindName(paths->kind()))));
    for (const auto& p : *list) {
      if (p.string() == nullptr)
        return util::fail(util::errorf(
            "failed to unmarshal data: %w",
            util::errorf("an element of SinfPaths is a %s, not a string", plist::PlistValue::kindName(p.kind()))));
      m.SinfPaths.push_back(*p.string());
    }
  }
  return std::optional<packageManifest>(std::move(m));
}

util::Result<std::optional<packageInfo>> readInfoPlist(zip::Reader& reader) {
  plist::PlistValue plist;
  auto found = readPlistEntry(
      reader, [](std::string_view n) { return util::contains(n, kInfoPlistMark); }, &plist);
  if (!found) return util::fail(found.error());
  if (!*found) return std::optional<packageInfo>();
  if (auto ok = needDict(plist); !ok) return util::fail(ok.error());
  packageInfo info;
  if (const auto* exe = plist.find("CFBundleExecutable")) {
    if (exe->string() == nullptr)
      return util::fail(util::errorf(
          "failed to unmarshal data: %w",
          util::errorf("CFBundleExecutable is a %s, not a string", plist::PlistValue::kindName(exe->kind()))));
    info.BundleExecutable = *exe->string();
  }
  return std::optional<packageInfo>(std::move(info));
}

// The sinf entries' names from the manifest's paths, one per sinf (sinfCount, or as many as
// there are paths).
util::Result<std::vector<std::string>> sinfNamesFromManifest(const std::vector<std::string>& paths,
                                                             std::optional<size_t> sinfCount,
                                                             const std::string& bundleName) {
  if (paths.size() != sinfCount.value_or(paths.size()))
    return util::fail(util::errorf("failed to zip sinfs: %w", util::newError("slices have different lengths")));
  std::vector<std::string> names;
  // Each sinf goes to a file of its own: two paths of one file would have the package hold
  // two entries for it, one of which an extractor overwrites with the other.
  std::map<std::string, size_t, std::less<>> files;  // the file a path names -> its index
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (!staysInBundle(path)) return util::fail(util::errorf("sinf path %q leaves the app bundle", path));
    if (auto [at, fresh] = files.try_emplace(fileNamed(path), i); !fresh)
      return util::fail(util::errorf("failed to zip sinfs: %w",
                                     util::errorf("sinf paths %q and %q name the same file", paths[at->second], path)));
    names.push_back(util::sprintf("Payload/%s.app/%s", bundleName, path));
  }
  return names;
}

// Without a manifest, the one entry that takes the first sinf.
util::Result<std::vector<std::string>> sinfNameFromInfo(const std::string& executable, std::optional<size_t> sinfCount,
                                                        const std::string& bundleName) {
  // Without a sinf the package could never be installed: say so instead of finishing.
  if (sinfCount.value_or(1) == 0) return util::fail(util::newError("no sinf to write"));
  if (!staysInBundle("SC_Info/" + executable + ".sinf"))
    return util::fail(util::errorf("executable name %q leaves the app bundle", executable));
  return std::vector<std::string>{util::sprintf("Payload/%s.app/SC_Info/%s.sinf", bundleName, executable)};
}

util::Status writeEntry(zip::Writer& writer, const std::string& name, const std::string& data) {
  if (auto ok = writer.create(name); !ok) return util::fail(util::errorf("failed to create file: %w", ok.error()));
  if (auto ok = writer.write(data); !ok) return util::fail(util::errorf("failed to write data: %w", ok.error()));
  return {};
}

}  // namespace

util::Result<std::vector<std::string>> sinfEntryNames(zip::Reader& reader, std::optional<size_t> sinfCount) {
  auto bundleName = readBundleName(reader);
  if (!bundleName) return util::fail(util::errorf("failed to read bundle name: %w", bundleName.error()));

  auto manifest = readManifestPlist(reader);
  if (!manifest) return util::fail(util::errorf("failed to read manifest plist: %w", manifest.error()));

  auto info = readInfoPlist(reader);
  if (!info) return util::fail(util::errorf("failed to read info plist: %w", info.error()));

  auto names = *manifest ? sinfNamesFromManifest((*manifest)->SinfPaths, sinfCount, *bundleName)
                         : sinfNameFromInfo(*info ? (*info)->BundleExecutable : std::string(), sinfCount, *bundleName);
  if (!names) return util::fail(util::errorf("failed to replicate sinf: %w", names.error()));
  // Names the writer would refuse (the property lists' strings may hold NUL bytes).
  for (const auto& name : *names) {
    if (auto ok = zip::checkEntryName(name); !ok)
      return util::fail(
          util::errorf("failed to replicate sinf: %w", util::errorf("failed to create file: %w", ok.error())));
  }
  return names;
}

util::Status writeSinfs(zip::Writer& writer, const std::vector<std::string>& names, const std::vector<Sinf>& sinfs) {
  // One name per sinf, or one for the first sinf.
  for (size_t i = 0; i < names.size(); ++i) {
    if (auto ok = writeEntry(writer, names[i], sinfs[i].Data); !ok)
      return util::fail(util::errorf("failed to replicate sinf: %w", ok.error()));
  }
  return {};
}

}  // namespace appstore
