// Byte sinks for the logger and the level-routing Writer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/util/error.h"

namespace wlog {

// Levels, lowest first.
enum class Level { Trace, Debug, Info, Warn, Error, Fatal, Panic, NoLevel, Disabled };

// "trace" ... "panic"; empty text for NoLevel; "disabled".
std::string_view levelName(Level level);

// A byte sink: writes all bytes or fails.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual util::Result<size_t> Write(std::string_view bytes) = 0;
};

// A sink that also accepts the level of what it writes. The logger calls WriteLevel
// when its sink is a Writer, and Write otherwise.
class Writer : public Sink {
 public:
  virtual util::Result<size_t> WriteLevel(Level level, std::string_view bytes) = 0;
};

// Writes straight to a descriptor; name appears in error texts ("write <name>: ...").
std::shared_ptr<Sink> NewFdSink(int fd, std::string name);

// Turns each JSON line written to it into a human-readable console line on out
// ("<time> <LVL> <message> key=value ..."); other bytes pass through unchanged.
std::shared_ptr<Sink> NewConsoleSink(std::shared_ptr<Sink> out);

// The level-routing writer: debug, info and warn go to stdOut, error to stdErr, every
// other level nowhere (reported as fully written). Write goes to stdOut.
std::shared_ptr<Writer> NewWriter(std::shared_ptr<Sink> stdOut, std::shared_ptr<Sink> stdErr);
// The same over console sinks on standard output and standard error.
std::shared_ptr<Writer> NewWriter();

// Serialises every write to sink with a lock; every level is written (WriteLevel goes to
// the sink's WriteLevel when it is a Writer, else to its Write).
std::shared_ptr<Writer> NewSyncWriter(std::shared_ptr<Sink> sink);

}  // namespace wlog
