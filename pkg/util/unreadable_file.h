// What a start does with a file that no start could read (isUnreadableFile, or contents
// that no start could use): it moves it out of the way under a name that says so, and goes on
// as if it were absent.
#pragma once

#include <string>

#include "pkg/util/error.h"
#include "pkg/util/operatingsystem.h"

namespace util {

// Moves the object that `found` describes out of the way, so that the program can go on as if
// it were absent: `found` is what Lstat gave for path before what stands there was judged
// unusable (its contents, or whatever else stands at path). It is renamed to the first free
// name of path + ".unreadable", ".unreadable-2", "-3" and so on; what stands at a taken name,
// an older one moved aside, is never replaced. Only that object is moved, never another that
// took its name since (another start's file or directory): then, or when nothing stands at
// path any more, nothing is moved and nothing fails. So a directory is moved only when it is
// the one found. Its mode becomes 0600 (0700 for a directory; a symbolic link keeps its
// target's, another user's file its own). A failure of the file system is returned, and so is
// found's own failure unless it says that nothing stood at path.
Status moveAsideUnreadable(OperatingSystem& os, const std::string& path, const Result<FileInfo>& found);

}  // namespace util
