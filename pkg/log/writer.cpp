/*
 * Provides the byte sinks and level-routing writers behind the logger. fdSink writes an entire
 * buffer to a descriptor. consoleSink rewrites each JSON event line as readable text before
 * passing it to an inner sink. writer sends each level to one of two sinks, and syncWriter puts a
 * mutex around another sink. The no-argument NewWriter chains these as writer, then consoleSink,
 * then fdSink, for standard output and standard error.
 */
#include "pkg/log/writer.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/util/operatingsystem.h"

namespace wlog {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
    case Level::Panic:
      return "panic";
    case Level::NoLevel:
      return "";
    case Level::Disabled:
      return "disabled";
  }
  // Reached only for a value outside the enumerators, which gets empty text.
  return "";
}

namespace {

class fdSink final : public Sink {
 public:
  fdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // Loops over partial writes and retries on EINTR; any other failure becomes a "write" path error
  // naming name_. Empty input writes nothing and returns 0.
  util::Result<size_t> Write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::fail(util::pathError("write", name_, errno));
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::string name_;
};

std::string_view shortLevel(std::string_view level) {
  if (level == "trace") return "TRC";
  if (level == "debug") return "DBG";
  if (level == "info") return "INF";
  if (level == "warn") return "WRN";
  if (level == "error") return "ERR";
  if (level == "fatal") return "FTL";
  if (level == "panic") return "PNC";
  return "???";
}

// Strings appear without their JSON quotes; numbers, booleans, null and nested objects appear as
// compact JSON.
std::string plain(const nlohmann::ordered_json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

class consoleSink final : public Sink {
 public:
  explicit consoleSink(std::shared_ptr<Sink> out) : out_(std::move(out)) {}
  util::Result<size_t> Write(std::string_view bytes) override {
    // Parsed with exceptions off. Text that is not a JSON object is passed through unchanged.
    auto event = nlohmann::ordered_json::parse(bytes, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      auto n = out_->Write(bytes);
      if (!n) return n;
      // Both paths report the input length rather than the bytes written out. The console line can
      // differ in size from the JSON line, and the logger must see its whole line as consumed.
      return bytes.size();
    }
    std::string line;
    auto add = [&line](std::string_view part) {
      if (!line.empty()) line.push_back(' ');
      line.append(part);
    };
    // Time, short level and message come first, then the remaining keys in their original order
    // (ordered_json). For example, {"level":"info","time":"T","n":3,"message":"hi"} becomes "T INF
    // hi n=3".
    if (event.contains("time")) add(plain(event["time"]));
    if (event.contains("level")) add(shortLevel(plain(event["level"])));
    if (event.contains("message")) add(plain(event["message"]));
    for (auto& [key, value] : event.items()) {
      if (key == "time" || key == "level" || key == "message") continue;
      add(key + "=" + plain(value));
    }
    line.push_back('\n');
    auto n = out_->Write(line);
    if (!n) return n;
    return bytes.size();
  }

 private:
  std::shared_ptr<Sink> out_;
};

class writer final : public Writer {
 public:
  writer(std::shared_ptr<Sink> out, std::shared_ptr<Sink> err)
      : stdOutWriter_(std::move(out)), stdErrWriter_(std::move(err)) {}

  util::Result<size_t> Write(std::string_view bytes) override { return to(*stdOutWriter_, bytes); }

  util::Result<size_t> WriteLevel(Level level, std::string_view bytes) override {
    switch (level) {
      case Level::Debug:
      case Level::Info:
      case Level::Warn:
        return to(*stdOutWriter_, bytes);
      case Level::Error:
        return to(*stdErrWriter_, bytes);
      // Trace, Fatal, Panic, NoLevel and Disabled are dropped but reported as fully written, so
      // Msg still succeeds.
      default:
        return bytes.size();
    }
  }

 private:
  static util::Result<size_t> to(Sink& sink, std::string_view bytes) {
    auto n = sink.Write(bytes);
    // Adds "failed to write data" context to the inner sink's error.
    if (!n) return util::fail(util::errorf("failed to write data: %w", n.error()));
    return n;
  }

  std::shared_ptr<Sink> stdOutWriter_;
  std::shared_ptr<Sink> stdErrWriter_;
};

class syncWriter final : public Writer {
 public:
  explicit syncWriter(std::shared_ptr<Sink> sink)
      : sink_(std::move(sink)), levels_(dynamic_cast<Writer*>(sink_.get())) {}
  util::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    return sink_->Write(bytes);
  }
  util::Result<size_t> WriteLevel(Level level, std::string_view bytes) override {
    std::lock_guard lock(mu_);
    // The lock is held across the inner call, so two lines never interleave even when the inner
    // Writer forwards to several sinks.
    return levels_ ? levels_->WriteLevel(level, bytes) : sink_->Write(bytes);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Sink> sink_;
  Writer* levels_;
};

}  // namespace

std::shared_ptr<Sink> NewFdSink(int fd, std::string name) { return std::make_shared<fdSink>(fd, std::move(name)); }

std::shared_ptr<Sink> NewConsoleSink(std::shared_ptr<Sink> out) {
  return std::make_shared<consoleSink>(std::move(out));
}

std::shared_ptr<Writer> NewWriter(std::shared_ptr<Sink> stdOut, std::shared_ptr<Sink> stdErr) {
  return std::make_shared<writer>(std::move(stdOut), std::move(stdErr));
}

std::shared_ptr<Writer> NewWriter() {
  // Each standard stream gets its own console sink, so both standard output and standard error
  // show readable lines.
  return NewWriter(NewConsoleSink(NewFdSink(STDOUT_FILENO, "/dev/stdout")),
                   NewConsoleSink(NewFdSink(STDERR_FILENO, "/dev/stderr")));
}

std::shared_ptr<Writer> NewSyncWriter(std::shared_ptr<Sink> sink) {
  return std::make_shared<syncWriter>(std::move(sink));
}

}  // namespace wlog
