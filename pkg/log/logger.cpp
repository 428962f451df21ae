/*
 * Builds each log event as a JSON object in a string buffer and writes it as one line. The Event
 * constructor opens the object with level and time, the field methods append "key":value pairs,
 * and Msg closes the object and passes the line to the sink shared through Target. When that sink
 * is also a Writer, Msg calls WriteLevel so the sink can route by level. loggerImpl hands out
 * events only at or above its minimum level and returns disabled events otherwise. A process-wide
 * flag, set by a verbose NewLogger, makes Err add the wrapped-error chain.
 */
#include "pkg/log/logger.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace wlog {

namespace {

// Read by Err on every call; the shown code only ever sets it to true, in NewLogger(verbose), so
// one verbose logger turns stacks on for all loggers.
std::atomic<bool> errorStack{false};

// Appends s as a JSON string; invalid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Length and lowest allowed code point of a multi-byte sequence.
    size_t len = c >= 0xf0 ? (c <= 0xf4 ? 4 : 0) : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    // A sequence cut off by the end of the string is treated as invalid.
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = 0;
    if (ok) {
      cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
      for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3f);
      }
      if (ok) {
        // The minimum rejects overlong forms: "\xe0\x80\x80" decodes to 0, below 0x800. UTF-16
        // surrogates and code points above U+10FFFF are also refused.
        uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        ok = cp >= min && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
      }
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only the lead byte is consumed, so the bytes after a bad sequence are examined again on
      // their own.
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  out.push_back('"');
}

// Local time with its UTC offset: an offset of 0 becomes "Z", 3600 becomes "+01:00", and -19800
// becomes "-05:30" (19800 / 3600 = 5, 1800 / 60 = 30).
std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + zone;
}

}  // namespace

// One Target is shared by a logger and every event it creates. levels caches the dynamic_cast so
// that Msg does not repeat it.
struct Event::Target {
  std::shared_ptr<Sink> sink;
  Writer* levels = nullptr;  // sink as a Writer, when it is one
};

// The buffer starts as "{" so that key() adds no comma before the first field. A NoLevel event
// gets no "level" field.
Event::Event(std::shared_ptr<const Target> target, Level level)
    : target_(std::move(target)), level_(level), enabled_(true), buf_("{") {
  if (level != Level::NoLevel) {
    key("level");
    appendJsonString(buf_, levelName(level));
  }
  key("time");
  appendJsonString(buf_, timestamp());
}

// Enabled but without a target, so its Msg writes nothing. Object uses it only to collect a
// child's fields.
Event Event::nested() {
  Event e;
  e.enabled_ = true;
  e.buf_ = "{";
  return e;
}

// A buffer longer than "{" already holds a field, so a comma separator is needed.
void Event::key(std::string_view k) {
  if (buf_.size() > 1) buf_.push_back(',');
  appendJsonString(buf_, k);
  buf_.push_back(':');
}

Event& Event::Str(std::string_view k, std::string_view value) {
  if (!enabled_) return *this;
  key(k);
  appendJsonString(buf_, value);
  return *this;
}

Event& Event::Int64(std::string_view k, int64_t value) {
  if (!enabled_) return *this;
  key(k);
  buf_ += std::to_string(value);
  return *this;
}

Event& Event::Uint64(std::string_view k, uint64_t value) {
  if (!enabled_) return *this;
  key(k);
  buf_ += std::to_string(value);
  return *this;
}

// NaN and the infinities are not JSON numbers, so they are written as strings. to_chars writes the
// shortest text that reads back as the same double.
Event& Event::Float64(std::string_view k, double value) {
  if (!enabled_) return *this;
  key(k);
  if (std::isnan(value)) {
    appendJsonString(buf_, "NaN");
  } else if (std::isinf(value)) {
    appendJsonString(buf_, value > 0 ? "+Inf" : "-Inf");
  } else {
    char num[64];
    auto r = std::to_chars(num, num + sizeof num, value);
    buf_.append(num, r.ptr);
  }
  return *this;
}

Event& Event::Bool(std::string_view k, bool value) {
  if (!enabled_) return *this;
  key(k);
  buf_ += value ? "true" : "false";
  return *this;
}

Event& Event::Err(const util::Error& err) {
  if (!enabled_) return *this;
  key("error");
  // An absent error still adds the "error" key, with a null value.
  if (!err) {
    buf_ += "null";
    return *this;
  }
  appendJsonString(buf_, err.text());
  if (errorStack.load()) {
    key("stack");
    buf_.push_back('[');
    bool first = true;
    // Follows inner() through an opaque error and cause() otherwise, until the error tests false.
    // The list starts with err itself.
    for (util::Error cur = err; cur; cur = cur.opaque() ? cur.inner() : cur.cause()) {
      if (!first) buf_.push_back(',');
      first = false;
      appendJsonString(buf_, cur.text());
    }
    buf_.push_back(']');
  }
  return *this;
}

// A disabled parent never calls the marshaler. The child is filled before the key is written, so
// fields the marshaler adds cannot land in the parent. The child's buffer starts with "{", and the
// closing brace is added here.
Event& Event::Object(std::string_view k, const ObjectMarshaler& value) {
  if (!enabled_) return *this;
  Event child = nested();
  value.MarshalLogObject(child);
  key(k);
  buf_ += child.buf_;
  buf_.push_back('}');
  return *this;
}

util::Status Event::Msg(std::string_view message) {
  // Disabled events and nested children (no target) report success without writing.
  if (!enabled_ || !target_) return {};
  if (!message.empty()) {
    key("message");
    appendJsonString(buf_, message);
  }
  buf_ += "}\n";
  // Moving the buffer and target out and disabling the event makes any later field call or Msg a
  // no-op. A write failure is returned without extra wrapping.
  std::string line = std::move(buf_);
  auto target = std::move(target_);
  enabled_ = false;
  auto n = target->levels ? target->levels->WriteLevel(level_, line) : target->sink->Write(line);
  if (!n) return util::fail(n.error());
  return {};
}

class loggerImpl final : public Logger {
 public:
  loggerImpl(std::shared_ptr<Sink> sink, bool verbose) : verbose_(verbose) {
    auto t = std::make_shared<Event::Target>();
    t->levels = dynamic_cast<Writer*>(sink.get());
    t->sink = std::move(sink);
    target_ = std::move(t);
    // Verbose lowers the threshold to Debug; otherwise Debug and Trace events are not created.
    minLevel_ = verbose ? Level::Debug : Level::Info;
  }

  Event Error() override { return make(Level::Error); }
  Event Log() override { return make(Level::Info); }
  Event Verbose() override { return verbose_ ? make(Level::Debug) : Event(); }

 private:
  Event make(Level level) const {
    // A level below the minimum, or Disabled, yields a disabled event whose calls all do nothing.
    if (level < minLevel_ || level == Level::Disabled) return Event();
    return Event(target_, level);
  }

  std::shared_ptr<const Event::Target> target_;
  Level minLevel_;
  bool verbose_;
};

// Switching errorStack on here also affects loggers created earlier, since the flag is
// process-wide.
std::shared_ptr<Logger> NewLogger(bool verbose, std::shared_ptr<Sink> writer) {
  if (verbose) errorStack.store(true);
  return std::make_shared<loggerImpl>(std::move(writer), verbose);
}

bool errorStackEnabled() { return errorStack.load(); }

}  // namespace wlog
