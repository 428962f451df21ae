#include "pkg/appstore/package/temporaries.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/appstore/package/package.h"
#include "pkg/util/locked_file.h"

namespace appstore {

namespace {

// A new file beside target for writing, created exclusively (no existing file or link is
// opened): "<target>.<random>.tmp", mode 0644 less the umask.
util::Result<util::DurableFile> createTemporaryBeside(util::OperatingSystem& os, const std::string& target) {
  return util::DurableFile::create(os, target, 0644);
}

}  // namespace

util::Status replaceWithArchive(util::OperatingSystem& os, const std::string& target,
                                const std::function<util::Status(zip::Writer&)>& fill) {
  auto tmp = createTemporaryBeside(os, target);
  if (!tmp) return util::fail(util::errorf("failed to open file: %w", tmp.error()));
  // Declared after the temporary, so that an unfinished writer lets go of the descriptor
  // before the temporary closes it.
  std::optional<zip::Writer> writer;
  auto started = zip::Writer::onFd(tmp->file().fd());
  if (!started) return util::fail(util::errorf("failed to open file: %w", started.error()));
  writer.emplace(std::move(*started));
  if (auto ok = fill(*writer); !ok) return ok;
  if (auto ok = writer->finish(); !ok) return util::fail(util::errorf("failed to finish zip writer: %w", ok.error()));
  if (auto ok = tmp->commit(); !ok) {
    const util::PathError* step = util::pathErrorOf(ok.error());
    const std::string op = step ? step->op : "";
    const char* text = op == "sync"    ? "failed to sync file: %w"
                       : op == "close" ? "failed to close file: %w"
                                       : "failed to rename temporary archive: %w";
    return util::fail(util::errorf(text, ok.error()));
  }
  return {};
}

util::Result<HeldTemporary> createHeldTemporaryBeside(util::OperatingSystem& os, const std::string& target) {
  for (int attempt = 0;; ++attempt) {
    auto created = createTemporaryBeside(os, target);
    if (!created) return util::fail(created.error());
    // A temporary given up below is removed as `held` goes, unless it is no longer ours.
    HeldTemporary held{nullptr, std::move(*created)};
    const std::string path = held.temporary.path();
    // The lock is held through a descriptor of its own: the file's is closed once the
    // package has arrived, and the lock must last until the temporary is removed.
    auto lock = held.temporary.file().Duplicate();
    if (!lock) return util::fail(lock.error());
    held.lock = std::move(*lock);
    auto locked = util::lockNamed(os, *held.lock, path, util::LockMode::Exclusive);
    // A file system without flock: go on unlocked (a cleaner cannot lock it either, and so
    // never takes it for stale).
    if (!locked || *locked == util::NamedLock::Held) return held;
    // A cleaner removed it before the lock was taken, or holds it for the moment and has
    // removed it already: no longer ours to remove. Else a cleaner holds it for the moment,
    // and it is given up.
    if (*locked == util::NamedLock::Gone) held.temporary.keep();
    if (attempt == 9) return util::fail(util::errorf("another download keeps removing temporary file %q", path));
  }
}

void removeStaleTemporaries(util::OperatingSystem& os, const std::string& target) {
  const std::string base = util::nameOf(target);
  // The temporaries' paths are the target's with another last element.
  const std::string folder = target.substr(0, target.size() - base.size());
  auto names = os.ReadDir(util::folderOf(target));
  if (!names) return;

  // Every temporary that no process holds, locked by us until it is removed. One that its
  // download holds stays, as does one that a cleaner of another download holds for the
  // moment (that cleaner removes it if it is stale). Links are not followed, nor anything
  // but a regular file opened.
  struct Candidate {
    std::string path;
    std::shared_ptr<util::File> file;
    util::FileInfo info;
  };
  std::vector<Candidate> stale;
  for (const auto& name : *names) {
    if (!util::isTemporaryName(name, base)) continue;
    Candidate c{folder + name, nullptr, {}};
    auto file = util::openRegularFile(os, c.path, O_RDONLY | O_NOFOLLOW);
    if (!file || !os.TryLock(**file, util::LockMode::Exclusive)) continue;
    auto info = (*file)->Stat();
    if (!info) continue;
    c.file = std::move(*file);
    c.info = std::move(*info);
    stale.push_back(std::move(c));
  }
  if (stale.empty()) return;

  // The package itself, which ReplicateSinf holds while its temporary (not locked) exists.
  // It is opened as ReplicateSinf opens it, following a link.
  auto package = util::openRegularFile(os, target);
  if (package && !os.TryLock(**package, util::LockMode::Exclusive)) return;

  for (const auto& c : stale) {
    auto now = os.Lstat(c.path);
    if (now && util::sameFile(c.info, *now)) (void)os.Remove(c.path);
  }
}

util::Status holdPackage(util::OperatingSystem& os, const util::File& package, const std::string& path) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    auto held = os.TryLock(package, util::LockMode::Shared);
    if (held) return {};
    // A file system without flock: there is nothing to hold, and no cleaner can lock it.
    if (util::errnoOf(held.error()) != EWOULDBLOCK) return {};
    if (std::chrono::steady_clock::now() >= deadline)
      return util::fail(util::errorf("package %q stays locked by another program", path));
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace appstore
