/*
 * Tests the log writer and its sinks, using recording sinks that keep each write or return a set
 * error. Most tests build a writer with `NewWriter` over two sinks, write plain or levelled lines,
 * and check which sink got the bytes and what count or error came back. Further tests check the
 * file-descriptor sink, the console sink and the synchronized writer.
 */
#include "pkg/log/writer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/pkg/log/recording_sink.h"

namespace {

using wlog::Level;
using wlogtest::RecordingSink;

// Each test or case builds its own pair of sinks, so no recorded write or `failWith` error carries
// over to the next check.
struct Routed {
  std::shared_ptr<RecordingSink> out = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingSink> err = std::make_shared<RecordingSink>();
  std::shared_ptr<wlog::Writer> w = wlog::NewWriter(out, err);
};

TEST(WriterTest, WriteLevelRoutesByLevel) {
  enum Where { Out, Err, Nowhere };
  // Debug, Info and Warn go to the first sink and Error to the second. Trace, Fatal, Panic,
  // NoLevel and Disabled are dropped.
  const std::vector<std::pair<Level, Where>> cases = {
      {Level::Trace, Nowhere}, {Level::Debug, Out},       {Level::Info, Out},
      {Level::Warn, Out},      {Level::Error, Err},       {Level::Fatal, Nowhere},
      {Level::Panic, Nowhere}, {Level::NoLevel, Nowhere}, {Level::Disabled, Nowhere},
  };
  for (auto [level, where] : cases) {
    Routed r;
    const std::string line = "{\"level\":\"x\"}\n";
    auto n = r.w->WriteLevel(level, line);
    ASSERT_TRUE(n) << wlog::levelName(level);
    // A dropped level still reports the full line length (14 bytes here), not 0.
    EXPECT_EQ(*n, line.size()) << "every level reports the whole line written: " << wlog::levelName(level);
    EXPECT_EQ(r.out->all(), where == Out ? line : "") << wlog::levelName(level);
    EXPECT_EQ(r.err->all(), where == Err ? line : "") << wlog::levelName(level);
  }
}

TEST(WriterTest, WriteGoesToStandardOutput) {
  Routed r;
  auto n = r.w->Write("plain bytes");
  ASSERT_TRUE(n);
  // 11 is the length of "plain bytes".
  EXPECT_EQ(*n, 11u);
  EXPECT_EQ(r.out->all(), "plain bytes");
  EXPECT_EQ(r.err->all(), "");
}

TEST(WriterTest, SinkFailuresAreWrapped) {
  const util::Error cause = util::newError("write /dev/stdout: No space left on device");
  struct Case {
    const char* name;
    std::function<util::Result<size_t>(wlog::Writer&)> call;
    // Picks which sink fails. Write and Info lines go to `out`, Error lines to `err`, so the
    // failing sink is the one the call reaches.
    bool failOut;
  };
  const std::vector<Case> cases = {
      {"Write", [](wlog::Writer& w) { return w.Write("x"); }, true},
      {"WriteLevel info", [](wlog::Writer& w) { return w.WriteLevel(Level::Info, "x"); }, true},
      {"WriteLevel error", [](wlog::Writer& w) { return w.WriteLevel(Level::Error, "x"); }, false},
  };
  for (const Case& c : cases) {
    Routed r;
    (c.failOut ? r.out : r.err)->failWith = cause;
    auto n = c.call(*r.w);
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().text(), "failed to write data: write /dev/stdout: No space left on device") << c.name;
    // The wrapped error still matches its cause under `util::is`, besides gaining the "failed to
    // write data: " prefix.
    EXPECT_TRUE(util::is(n.error(), cause)) << c.name;
  }
  // A level that is written nowhere never reaches the failing sink.
  Routed r;
  r.out->failWith = r.err->failWith = cause;
  // Fatal is dropped before any sink is called, so this succeeds although both sinks would fail.
  EXPECT_TRUE(r.w->WriteLevel(Level::Fatal, "x"));
}

TEST(WriterTest, FdSinkReportsTheSystemError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto sink = wlog::NewFdSink(fds[1], "pipe");
  ASSERT_EQ(*sink->Write("hello"), 5u);
  // Zero-filled so the 5 bytes read form a terminated string for `EXPECT_STREQ`.
  char buf[8] = {};
  ASSERT_EQ(::read(fds[0], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  ::close(fds[0]);
  ::close(fds[1]);
  auto closed = sink->Write("x");
  ASSERT_FALSE(closed);
  // The sink's error text holds the name given to `NewFdSink` and the system message for the
  // closed descriptor.
  EXPECT_EQ(closed.error().text(), "write pipe: Bad file descriptor");
}

TEST(WriterTest, ConsoleSinkWritesReadableLines) {
  auto rec = std::make_shared<RecordingSink>();
  auto console = wlog::NewConsoleSink(rec);
  const std::string line =
      "{\"level\":\"error\",\"time\":\"2026-01-02T03:04:05Z\",\"key\":\"account\",\"n\":3,\"message\":\"failed\"}\n";
  auto n = console->Write(line);
  ASSERT_TRUE(n);
  // The count is the length of the JSON input, not of the shorter line the console sink writes.
  EXPECT_EQ(*n, line.size());
  EXPECT_EQ(rec->all(), "2026-01-02T03:04:05Z ERR failed key=account n=3\n");

  // Cleared so `all()` shows only what the next write produced.
  rec->writes.clear();
  ASSERT_TRUE(console->Write("not json\n"));
  // Input that is not JSON is passed on unchanged.
  EXPECT_EQ(rec->all(), "not json\n");
}

TEST(WriterTest, SyncWriterKeepsConcurrentLinesWhole) {
  // A sink that writes each call in two halves: without the lock, lines would interleave.
  struct Halves : wlog::Sink {
    std::string text;
    // `text` has no lock of its own, and the yield between the halves lets another thread run in
    // the gap.
    util::Result<size_t> Write(std::string_view b) override {
      size_t half = b.size() / 2;
      text.append(b.substr(0, half));
      std::this_thread::yield();
      text.append(b.substr(half));
      return b.size();
    }
  };
  auto halves = std::make_shared<Halves>();
  auto w = wlog::NewSyncWriter(halves);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([w, t] {
      std::string line(40, static_cast<char>('a' + t));
      line += '\n';
      // Alternating `Write` and `WriteLevel` checks that both paths take the writer's lock.
      for (int i = 0; i < 200; ++i) (i % 2 ? w->Write(line) : w->WriteLevel(Level::Info, line)).value();
    });
  for (auto& th : threads) th.join();
  size_t lines = 0;
  size_t start = 0;
  while (start < halves->text.size()) {
    size_t end = halves->text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = halves->text.substr(start, end - start);
    // Every line must be 40 copies of its first character. A line with another thread's bytes
    // spliced in fails here.
    ASSERT_EQ(line, std::string(40, line[0]));
    ++lines;
    start = end + 1;
  }
  // 4 threads × 200 writes gives 800 lines.
  EXPECT_EQ(lines, 800u);
}

TEST(WriterTest, SyncWriterPassesLevelsToALevelWriter) {
  auto rec = std::make_shared<wlogtest::RecordingWriter>();
  auto w = wlog::NewSyncWriter(rec);
  ASSERT_TRUE(w->WriteLevel(Level::Warn, "w"));
  ASSERT_TRUE(w->Write("p"));
  ASSERT_EQ(rec->levelled.size(), 1u);
  EXPECT_EQ(rec->levelled[0].first, Level::Warn);
  // The level reaches the wrapped writer's `WriteLevel`, and a plain `Write` goes to its `Write`.
  EXPECT_EQ(rec->plain, std::vector<std::string>{"p"});
}

}  // namespace
