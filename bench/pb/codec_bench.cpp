// Encoding and decoding with our generated code against protoc's generated C++ for the same
// schema and the same bytes; prints ours/baseline time ratios at the end (below 1 is faster),
// the medians of the repetitions (--benchmark_repetitions=N), beside each case's goal: at most
// 1.0 for every case, at most 0.9 for encoding the packed run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/median.h"
#include "d.pb.h"  // protoc's classes (global namespace: the schema has no package)
#include "tolvaneclient/pb/d.pb.h"

namespace {

// The last TokenList element is empty, so an empty string inside a repeated field is part of every
// encode and decode.
pb::KespUser sampleUser() {
  return pb::KespUser{.ID = 123456789,
                      .Email = "someone@example.com",
                      .TokenList = {"token-a", "token-b", ""},
                      .TokenListString = "token-a,token-b",
                      .CreatedAt = 1700000000};
}

// One hundred nested Server1 messages, with IDs 1 to 100 and a host name per index, for the
// repeated-message cases.
pb::AGetServerListOut sampleList() {
  pb::AGetServerListOut out;
  for (int i = 0; i < 100; ++i)
    out.ServerList.push_back(pb::Server1{.ID = i + 1,
                                         .Server = "server-" + std::to_string(i) + ".example.com:443",
                                         .Password = "secret",
                                         .Country = "DE",
                                         .ForCountry = "CN",
                                         .ConnectionNumber = 1000 + i,
                                         .ReportedAt = 1700000000 + i,
                                         .UpdatedAt = 1700000000,
                                         .CreatedAt = 1600000000,
                                         .V4V6 = 2});
  return out;
}

pb::UserListQuery sampleQuery() {
  pb::UserListQuery q{.Token = "t"};
  // 1,000 IDs from −300,000 in steps of 7,919; the first 38 are negative (37 × 7,919 = 293,003 <
  // 300,000) and the rest are positive.
  for (int i = 0; i < 1000; ++i) q.IDList.push_back(i * 7919LL - 300000);
  return q;
}

// Marshal runs anew in each iteration, and DoNotOptimize keeps its result alive, so the timing
// includes producing the bytes.
template <class Ours>
void oursEncode(benchmark::State& state, Ours m) {
  for (auto _ : state) {
    auto bytes = m.Marshal();
    benchmark::DoNotOptimize(bytes);
  }
}

template <class Theirs, class Ours>
void baselineEncode(benchmark::State& state, Ours m) {
  // protoc's message is filled once, outside the timed loop, by parsing our encoding, so both
  // sides encode the same content.
  Theirs t;
  t.ParseFromString(*m.Marshal());
  for (auto _ : state) {
    std::string bytes = t.SerializeAsString();
    benchmark::DoNotOptimize(bytes);
  }
}

template <class Ours>
void oursDecode(benchmark::State& state, Ours m) {
  // The bytes are encoded once before the loop, and each iteration decodes into a fresh message,
  // so no state carries over between iterations.
  const std::string bytes = *m.Marshal();
  for (auto _ : state) {
    Ours out;
    auto st = out.Unmarshal(bytes);
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(out);
  }
}

template <class Theirs, class Ours>
void baselineDecode(benchmark::State& state, Ours m) {
  // The input comes from our Marshal, as in oursDecode, so both decoders read identical bytes.
  const std::string bytes = *m.Marshal();
  for (auto _ : state) {
    Theirs out;
    bool ok = out.ParseFromString(bytes);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
}

// The highest ours/baseline ratio each case may have.
std::map<std::string, double> goals;

// Finalize looks cases up by these "ours/" and "baseline/" prefixes, while goals is keyed by the
// bare name.
void registerPair(const std::string& name, double goal, auto ours, auto baseline) {
  goals[name] = goal;
  benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours);
  benchmark::RegisterBenchmark(("baseline/" + name).c_str(), baseline);
}

// Collects the time per iteration of every repetition, then prints ours/baseline per case.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only RT_Iteration runs are kept, so the aggregate rows of repetitions stay out of the median;
  // each repetition adds one time.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.str()].push_back(r.GetAdjustedCPUTime());
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nours / baseline (median CPU time per operation), goal:\n");
    for (const auto& [name, goal] : goals) {
      auto ours = times_.find("ours/" + name);
      auto base = times_.find("baseline/" + name);
      // A case with one side missing, for example one filtered out, prints nothing.
      if (ours == times_.end() || base == times_.end()) continue;
      const double baseline = bench::median(base->second);
      // Guards the division below against a zero baseline.
      if (baseline <= 0) continue;
      const double ratio = bench::median(ours->second) / baseline;
      // A ratio equal to its goal counts as met: 0.9 µs against 1.0 µs gives 0.90, which meets the
      // goal of 0.9.
      std::printf("  %-24s %.2f  at most %.2f%s\n", name.c_str(), ratio, goal, ratio <= goal ? "" : "  missed");
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The cases are registered before Initialize parses the flags, and each lambda builds its sample
  // message when its benchmark runs.
  registerPair(
      "encode/KespUser", 1.0, [](benchmark::State& s) { oursEncode(s, sampleUser()); },
      [](benchmark::State& s) { baselineEncode<::KespUser>(s, sampleUser()); });
  registerPair(
      "decode/KespUser", 1.0, [](benchmark::State& s) { oursDecode(s, sampleUser()); },
      [](benchmark::State& s) { baselineDecode<::KespUser>(s, sampleUser()); });
  registerPair(
      "encode/ServerList100", 1.0, [](benchmark::State& s) { oursEncode(s, sampleList()); },
      [](benchmark::State& s) { baselineEncode<::AGetServerListOut>(s, sampleList()); });
  registerPair(
      "decode/ServerList100", 1.0, [](benchmark::State& s) { oursDecode(s, sampleList()); },
      [](benchmark::State& s) { baselineDecode<::AGetServerListOut>(s, sampleList()); });
  registerPair(
      "encode/Packed1000", 0.9, [](benchmark::State& s) { oursEncode(s, sampleQuery()); },
      [](benchmark::State& s) { baselineEncode<::UserListQuery>(s, sampleQuery()); });
  registerPair(
      "decode/Packed1000", 1.0, [](benchmark::State& s) { oursDecode(s, sampleQuery()); },
      [](benchmark::State& s) { baselineDecode<::UserListQuery>(s, sampleQuery()); });
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing the reporter lets its Finalize print the ratio table after the console output.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
