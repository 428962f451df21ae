// Sinks that record what they are given, or fail.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pkg/log/writer.h"

namespace wlogtest {

class RecordingSink : public wlog::Sink {
 public:
  util::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu);
    if (failWith) return util::fail(failWith);
    writes.emplace_back(bytes);
    return bytes.size();
  }
  std::string all() {
    std::lock_guard lock(mu);
    std::string out;
    for (auto& w : writes) out += w;
    return out;
  }
  std::mutex mu;
  std::vector<std::string> writes;
  util::Error failWith;
};

// A Writer that records the level of every WriteLevel call.
class RecordingWriter : public wlog::Writer {
 public:
  util::Result<size_t> Write(std::string_view bytes) override {
    plain.emplace_back(bytes);
    return bytes.size();
  }
  util::Result<size_t> WriteLevel(wlog::Level level, std::string_view bytes) override {
    levelled.emplace_back(level, std::string(bytes));
    return bytes.size();
  }
  std::vector<std::string> plain;
  std::vector<std::pair<wlog::Level, std::string>> levelled;
};

}  // namespace wlogtest
