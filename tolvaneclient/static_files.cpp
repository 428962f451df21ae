/*
 * Looks a name up in the built-in file table by a linear scan and returns a copy of the first
 * match's bytes.
 */
#include "tolvaneclient/static_files.h"

namespace tolvane {

const util::Error ErrFileNotExist = util::newError("file does not exist");

util::Result<std::string> readStaticFile(std::string_view name) {
  for (const auto& f : detail::staticFileTable())
    if (f.name == name) return std::string(f.data);
  return util::fail(util::errorf("open %s: %w", name, ErrFileNotExist));
}

}  // namespace tolvane
