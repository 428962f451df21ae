// The release-date parser. A date that parses is written again in RFC 3339 from its instant
// and zone offset (nine digits of fraction) and must parse to the same instant and offset.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pkg/appstore/rfc3339.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Formats the instant as local wall-clock time plus a numeric offset. The offset's count is read
// as minutes, so a count of -330 prints as -05:30. The subseconds go out as nine zero-padded
// digits.
std::string write(const appstore::ZonedTime& t) {
  using namespace std::chrono;
  const auto local = t.UTC + t.Offset;
  // floor, not truncation toward zero, so a local time before the epoch falls in the previous day
  // with a positive time of day: one second before the epoch gives 23:59:59 of the day before.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);
  // The sign is printed on its own, so hours and minutes come from the magnitude: a count of -90
  // gives '-', then 01 and 30.
  const auto offset = t.Offset.count() < 0 ? -t.Offset.count() : t.Offset.count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%09lld%c%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()),
                t.Offset.count() < 0 ? '-' : '+', static_cast<long long>(offset / 60),
                static_cast<long long>(offset % 60));
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto t = appstore::parseRFC3339(fuzz::bytes(data, size));
  if (!t) return 0;
  fuzz::check(t->Offset > -std::chrono::hours(24) && t->Offset < std::chrono::hours(24),
              "zone offset of a day or more");
  const std::string text = write(*t);
  auto again = appstore::parseRFC3339(text);
  fuzz::check(again.has_value(), "a written release date does not parse");
  // Compared as instant and offset, not as text, since the input may spell the same time another
  // way.
  fuzz::check(again->UTC == t->UTC && again->Offset == t->Offset, "a written release date parses to another time");
  return 0;
}
