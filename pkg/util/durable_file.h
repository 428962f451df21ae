// Replacing a file so that a crash at any moment leaves its old contents or its new ones.
//
// The new contents go to a temporary beside the target, named "<target>.<six letters or
// digits>.tmp" (isTemporaryName tells such names), created exclusively (no existing
// file or link is opened or followed) and close-on-exec. Once whole it is synced, closed and
// renamed over the target (a rename replaces a file or a link atomically; nothing is
// removed first), and the target's folder is synced so that the rename itself outlives a
// crash. On every failure the temporary is removed and the target stays as it was.
//
// Failures are the file layer's path errors; their op tells the step: "open" (creating the
// temporary), "chmod", "write", "sync", "close" (each with the temporary's path) and
// "rename" ("<temporary> <target>"). Writers that word their failures in their own texts
// tell the steps apart by it (pathErrorOf).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace util {

// How many bytes the name of a temporary adds to its target's name.
inline constexpr size_t kTemporaryNameExtra = 11;

// Whether name is that of a temporary beside a file named base: base, ".", six letters or
// digits, ".tmp".
bool isTemporaryName(std::string_view name, std::string_view base);

// A temporary beside a target, to take the target's place once it is whole.
class DurableFile {
 public:
  // Creates the temporary for target, its six letters or digits random (others when that
  // name is taken), with mode less the umask. Failure: the open error.
  static Result<DurableFile> create(OperatingSystem& os, std::string target, mode_t mode);

  DurableFile(DurableFile&& other) noexcept;
  DurableFile& operator=(DurableFile&&) = delete;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  // Removes the temporary unless it was committed or kept.
  ~DurableFile();

  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  File& file() { return *file_; }

  // Syncs the temporary, closes it and renames it over the target, then syncs the target's
  // folder. On failure the temporary is removed.
  Status commit();
  // Leaves the temporary to the caller: it is not removed when this is destroyed (a caller
  // that puts it in place itself, see renameDurably).
  void keep() { owned_ = false; }

 private:
  DurableFile(OperatingSystem& os, std::string target, std::string path, std::shared_ptr<File> file);

  OperatingSystem* os_;
  std::string target_;
  std::string path_;
  std::shared_ptr<File> file_;
  bool owned_ = true;
};

// Renames from over target and syncs target's folder, so that the rename outlives a crash
// (a folder that cannot be synced is no failure: the file is in place). Failure: the
// rename's error; from stays where it is.
Status renameDurably(OperatingSystem& os, const std::string& from, const std::string& target);

// Writes data as the whole file at target through a DurableFile, mode set to exactly mode
// whatever the umask.
Status writeFileDurably(OperatingSystem& os, const std::string& target, std::string_view data, mode_t mode);

}  // namespace util
