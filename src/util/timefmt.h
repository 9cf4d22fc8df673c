// The time formats the system writes and reads, and the instant type they take.
// Pure functions; safe on any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::util {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// An instant at nanosecond precision over the whole range of a file system's
// timespec. A TimePoint's 64-bit nanosecond count ends in 2262, yet a file can carry
// any later modification time; file times are kept in this form so they never wrap.
// Every TimePoint converts to it exactly.
struct Timestamp {
  std::int64_t Seconds = 0;  // since 1970-01-01T00:00:00Z, floored
  std::int32_t Nanos = 0;    // 0..999,999,999

  constexpr Timestamp() = default;
  // Implicit: every clock reading is a Timestamp.
  constexpr Timestamp(TimePoint t) {
    const std::int64_t ns = t.time_since_epoch().count();
    Seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
      rest += 1'000'000'000;
      --Seconds;
    }
    Nanos = static_cast<std::int32_t>(rest);
  }
  // `nanos` may lie outside 0..999,999,999 (as it may in a timespec); it is carried
  // into the seconds.
  static constexpr Timestamp FromUnix(std::int64_t seconds, std::int64_t nanos) {
    Timestamp t;
    t.Seconds = seconds + nanos / 1'000'000'000;
    nanos %= 1'000'000'000;
    if (nanos < 0) {
      nanos += 1'000'000'000;
      --t.Seconds;
    }
    t.Nanos = static_cast<std::int32_t>(nanos);
    return t;
  }

  constexpr auto operator<=>(const Timestamp&) const = default;
};

// RFC 3339 with up to nine fraction digits, trailing zeros (and a bare point) dropped.
// utc=true: "2025-06-03T14:05:09.123456789Z"; otherwise the local zone with a
// "+hh:mm"/"-hh:mm" offset ("Z" when the local zone is UTC).
// An instant whose local time the C library cannot represent is written in UTC.
std::string formatRFC3339Nano(Timestamp t, bool utc = true);
// Parses what formatRFC3339Nano writes (years 0000-9999, any offset, optional
// fraction); nullopt when malformed.
std::optional<Timestamp> parseRFC3339(std::string_view s);
// IMF-fixdate, as in HTTP headers: "Tue, 03 Jun 2025 14:05:09 GMT".
std::string formatHTTPDate(Timestamp t);
// An HTTP date in any of the three forms HTTP recipients accept: IMF-fixdate, the
// obsolete RFC 850 form ("Tuesday, 03-Jun-25 14:05:09 GMT") and asctime's
// ("Tue Jun  3 14:05:09 2025"); nullopt for anything else.
std::optional<Timestamp> parseHTTPDate(std::string_view s);
// UTC ISO 8601 with exactly three millisecond digits, truncated: "2025-06-03T14:05:09.123Z".
std::string formatISO8601Millis(Timestamp t);
// In all three formats a year past 9999 is written with all its digits, a year
// before 0 with a minus sign: the date stays true rather than wrapping.

TimePoint now();

}  // namespace quarlo::util
