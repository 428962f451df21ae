// The levelled structured logger: one JSON object per event and line, with a time field.
//
//   logger->Log().Str("bundleID", id).Int64("count", n).Msg("found");
//   -> {"level":"info","time":"2026-01-02T15:04:05+01:00","bundleID":"...","count":3,"message":"found"}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/log/writer.h"
#include "pkg/util/error.h"

namespace wlog {

class Event;

// A value that writes itself as a nested object of an event.
class ObjectMarshaler {
 public:
  virtual ~ObjectMarshaler() = default;
  virtual void MarshalLogObject(Event& e) const = 0;
};

// One log event under construction. A disabled event (no event) accepts every call and
// writes nothing. Sending it writes one line through the logger's sink.
class Event {
 public:
  Event() = default;  // no event
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool enabled() const { return enabled_; }
  Level level() const { return level_; }

  Event& Str(std::string_view key, std::string_view value);
  Event& Int64(std::string_view key, int64_t value);
  Event& Uint64(std::string_view key, uint64_t value);
  Event& Float64(std::string_view key, double value);
  Event& Bool(std::string_view key, bool value);
  // The error's text under "error" (null for the absent error); with error stacks on, also
  // its chain of wrapped texts, outermost first, under "stack".
  Event& Err(const util::Error& err);
  Event& Object(std::string_view key, const ObjectMarshaler& value);

  // Adds "message" (when not empty), ends the object and writes the line. The event is
  // spent afterwards. A disabled event writes nothing and succeeds.
  util::Status Msg(std::string_view message);
  util::Status Send() { return Msg(""); }

 private:
  friend class loggerImpl;
  struct Target;
  Event(std::shared_ptr<const Target> target, Level level);
  static Event nested();
  void key(std::string_view k);

  std::shared_ptr<const Target> target_;
  Level level_ = Level::Disabled;
  bool enabled_ = false;
  std::string buf_;
};

class Logger {
 public:
  virtual ~Logger() = default;
  // A new event at error level.
  virtual Event Error() = 0;
  // A new event at info level.
  virtual Event Log() = 0;
  // A new event at debug level when the logger is verbose; otherwise no event.
  virtual Event Verbose() = 0;
};

// The logger writing JSON lines to writer: minimum level debug when verbose, else info.
// Verbose also switches on error stacks for the whole process.
std::shared_ptr<Logger> NewLogger(bool verbose, std::shared_ptr<Sink> writer);

// Whether Err adds the "stack" field (process-wide).
bool errorStackEnabled();

}  // namespace wlog
