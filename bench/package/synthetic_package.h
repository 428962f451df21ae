// The synthetic package of the package benchmarks: thousands of entries, most of them stored
// poorly compressible bytes, a quarter deflated text, an Info.plist and a manifest naming
// two sinfs (SC_Info/Bench.sinf and PlugIns/Ext.appex/SC_Info/Ext.sinf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace packagebench {

struct SyntheticPackage {
  uint64_t bytes = 0;  // size of the file
  size_t entries = 0;  // entries of the archive
};

// Writes a package of at least minBytes of entry data to path (no Zip64: keep it < 4 GiB).
// Exits the program with a message when the file cannot be written.
SyntheticPackage buildPackage(const std::string& path, uint64_t minBytes);

// Writes a package of that many entries (at least 3) to path: the same first entries, then
// small stored files in folders of a thousand, as a game with many assets has. Past 65,534
// entries the counts are in a Zip64 end record.
SyntheticPackage buildManyEntries(const std::string& path, size_t entries);

}  // namespace packagebench
