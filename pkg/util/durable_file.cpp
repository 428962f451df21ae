/*
 * Replaces a file as a whole: data goes into a new temporary beside the target, named target + "."
 * + six random letters + ".tmp", which commit syncs, closes and renames over the target before
 * syncing the folder. A DurableFile owns its temporary until commit; its destructor closes and
 * removes one never committed.
 */
#include "pkg/util/durable_file.h"

#include <fcntl.h>

#include <cerrno>
#include <random>
#include <utility>

namespace util {

namespace {

constexpr std::string_view kTemporaryLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kRandomLength = 6;
constexpr std::string_view kTemporarySuffix = ".tmp";
// The name adds "." (1), six letters and ".tmp" (4), 11 characters in all.
static_assert(kTemporaryNameExtra == 1 + kRandomLength + kTemporarySuffix.size());

}  // namespace

bool isTemporaryName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTemporaryNameExtra) return false;
  if (!name.starts_with(base) || name[base.size()] != '.' || !name.ends_with(kTemporarySuffix)) return false;
  const std::string_view random = name.substr(base.size() + 1, kRandomLength);
  // For base "a.txt", "a.txt.Zq3x9B.tmp" matches while "a.txt.Zq-x9B.tmp" does not.
  return random.find_first_not_of(kTemporaryLetters) == std::string_view::npos;
}

DurableFile::DurableFile(OperatingSystem& os, std::string target, std::string path, std::shared_ptr<File> file)
    : os_(&os), target_(std::move(target)), path_(std::move(path)), file_(std::move(file)) {}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : os_(other.os_),
      target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      owned_(std::exchange(other.owned_, false)) {}

DurableFile::~DurableFile() {
  if (!owned_) return;
  if (file_) (void)file_->Close();
  (void)os_->Remove(path_);
}

Result<DurableFile> DurableFile::create(OperatingSystem& os, std::string target, mode_t mode) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const size_t at = target.size() + 1;
  std::string path = target + "." + std::string(kRandomLength, 'X') + std::string(kTemporarySuffix);
  Error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = at; i < at + kRandomLength; ++i) path[i] = kTemporaryLetters[random() % kTemporaryLetters.size()];
    // O_EXCL yields a new file or EEXIST, never an existing one; O_NOFOLLOW refuses a symbolic
    // link there.
    auto file = os.OpenFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (file) return DurableFile(os, std::move(target), std::move(path), std::move(*file));
    last = file.error();
    // Only a name collision is retried, up to 100 names.
    if (errnoOf(last) != EEXIST) break;
  }
  return fail(last);
}

Status DurableFile::commit() {
  auto failed = [&](Error err) -> Status {
    (void)file_->Close();
    (void)os_->Remove(path_);
    // The temporary is gone, so the destructor must not remove it again.
    owned_ = false;
    return fail(std::move(err));
  };
  // The data reaches the disk before the target's name points at it.
  if (auto ok = file_->Sync(); !ok) return failed(ok.error());
  if (auto ok = file_->Close(); !ok) return failed(ok.error());
  if (auto ok = renameDurably(*os_, path_, target_); !ok) return failed(ok.error());
  owned_ = false;
  return {};
}

Status renameDurably(OperatingSystem& os, const std::string& from, const std::string& target) {
  if (auto ok = os.Rename(from, target); !ok) return ok;
  // Failing to open or sync the folder is ignored, since the rename has already happened.
  if (auto folder = os.OpenFile(folderOf(target), O_RDONLY | O_DIRECTORY, 0)) (void)(*folder)->Sync();
  return {};
}

Status writeFileDurably(OperatingSystem& os, const std::string& target, std::string_view data, mode_t mode) {
  auto tmp = DurableFile::create(os, target, mode);
  if (!tmp) return fail(tmp.error());
  // The mode given to open is reduced by the umask, so it is set again here.
  if (auto ok = tmp->file().Chmod(mode); !ok) return fail(ok.error());
  if (auto n = tmp->file().Write(data); !n) return fail(n.error());
  return tmp->commit();
}

}  // namespace util
