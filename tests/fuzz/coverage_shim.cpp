// g++ offers -fsanitize-coverage=trace-pc (a call at every basic block), which libFuzzer no
// longer reads. This definition takes the place of libFuzzer's (weakened in the copy of its
// runtime that the build links) and bumps one of libFuzzer's extra counters, chosen by the
// block's address, so the fuzzer still sees new coverage.
#include <cstddef>
#include <cstdint>

namespace {
constexpr size_t kCounters = 1 << 16;
}

__attribute__((section("__libfuzzer_extra_counters"), used)) static uint8_t counters[kCounters];

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  uint8_t& c = counters[(pc ^ (pc >> 16)) & (kCounters - 1)];
  if (c != 0xFF) ++c;
}

// g++'s trace-cmp also reports floating-point comparisons, which libFuzzer has no hook for.
extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined, no_sanitize_coverage)) void
__sanitizer_cov_trace_cmpd(double, double) {}
