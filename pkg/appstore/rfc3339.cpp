/*
 * Parses an RFC 3339 timestamp into a UTC instant plus the zone offset as written. A small cursor
 * walks the text left to right, and parseRFC3339 reads the date, "T", the time, an optional
 * fraction and the zone in that order. It then requires the text to end, range-checks the fields
 * and converts them. Every failure goes through parseError, so all messages share one prefix.
 */
#include "pkg/appstore/rfc3339.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace appstore {

namespace {

class cursor {
 public:
  explicit cursor(std::string_view s) : s_(s) {}
  bool done() const { return pos_ == s_.size(); }
  size_t pos() const { return pos_; }
  // Exactly n decimal digits.
  bool digits(size_t n, int& out) {
    // The size is checked first, so no digit is read past the end. pos_ moves only after all n
    // digits are read, so a failed call leaves the cursor where it was.
    if (s_.size() - pos_ < n) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    pos_ += n;
    return true;
  }
  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool oneOf(char a, char b) { return literal(a) || literal(b); }
  bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  // Does no bounds check of its own; it is called only after peekDigit returned true.
  char next() { return s_[pos_++]; }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

util::Error parseError(std::string_view text, std::string_view reason) {
  return util::errorf("parsing time %q: %s", std::string(text), std::string(reason));
}

}  // namespace

util::Result<ZonedTime> parseRFC3339(std::string_view text) {
  using namespace std::chrono;
  cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!c.digits(4, year) || !c.literal('-') || !c.digits(2, month) || !c.literal('-') || !c.digits(2, day))
    return util::fail(parseError(text, "expected a date of the form YYYY-MM-DD"));
  if (!c.oneOf('T', 't')) return util::fail(parseError(text, "expected \"T\" between date and time"));
  if (!c.digits(2, hour) || !c.literal(':') || !c.digits(2, minute) || !c.literal(':') || !c.digits(2, second))
    return util::fail(parseError(text, "expected a time of the form hh:mm:ss"));

  int64_t nanos = 0;
  if (c.literal('.')) {
    if (!c.peekDigit()) return util::fail(parseError(text, "expected digits after the decimal point"));
    // Digits past the ninth are consumed but dropped (truncated, not rounded), and fewer digits
    // are scaled up: ".123" gives 123, then times 10^6, which is 123000000 ns.
    int kept = 0;
    while (c.peekDigit()) {
      int d = c.next() - '0';
      if (kept < 9) {
        nanos = nanos * 10 + d;
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
  }

  int offsetMinutes = 0;
  if (c.oneOf('Z', 'z')) {
    offsetMinutes = 0;
  } else if (c.done()) {
    return util::fail(parseError(text, "missing time zone"));
  } else {
    int sign = 0;
    if (c.literal('+'))
      sign = 1;
    else if (c.literal('-'))
      sign = -1;
    else
      return util::fail(parseError(text, "expected \"Z\" or a zone offset"));
    int oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.literal(':') || !c.digits(2, om))
      return util::fail(parseError(text, "expected a zone offset of the form +hh:mm"));
    if (oh > 23 || om > 59) return util::fail(parseError(text, "zone offset out of range"));
    offsetMinutes = sign * (oh * 60 + om);
  }
  if (!c.done()) return util::fail(parseError(text, "extra text after the time zone"));

  // Checked before the cast, so only 1..12 reaches std::chrono::month.
  if (month < 1 || month > 12) return util::fail(parseError(text, "month out of range"));
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // "day < 1" catches "00". ok() covers month lengths and leap years: 2024-02-29 passes,
  // 2023-02-29 fails.
  if (day < 1 || !ymd.ok()) return util::fail(parseError(text, "day out of range"));
  if (hour > 23) return util::fail(parseError(text, "hour out of range"));
  if (minute > 59) return util::fail(parseError(text, "minute out of range"));
  // A leap second (60) is refused.
  if (second > 59) return util::fail(parseError(text, "second out of range"));

  // The instant is kept in signed 64-bit nanoseconds, which reach from 1677-09-21 to
  // 2262-04-11: count in seconds first (no overflow for four-digit years), then refuse what
  // the nanosecond count cannot hold.
  const int64_t utcSeconds =
      (sys_days(ymd).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes)) /
      seconds(1);
  // The offset is subtracted: 15:04:05+08:00 is 07:04:05 UTC. A seconds count never overflows
  // here, but seconds times 10^9 can pass the int64 range after 2262-04-11, so the product is
  // formed in 128 bits and compared against the bounds.
  const __int128 utcNanos = static_cast<__int128>(utcSeconds) * 1000000000 + nanos;
  if (utcNanos < std::numeric_limits<int64_t>::min() || utcNanos > std::numeric_limits<int64_t>::max())
    return util::fail(parseError(text, "time out of range (1677-09-21 to 2262-04-11 UTC)"));
  ZonedTime out;
  out.Offset = minutes(offsetMinutes);
  // Offset keeps the zone as written, while UTC already has it removed.
  out.UTC = sys_time<nanoseconds>(nanoseconds(static_cast<int64_t>(utcNanos)));
  return out;
}

}  // namespace appstore
