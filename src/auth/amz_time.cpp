/*
 * Turns the date text of a signed request into seconds and nanoseconds, then tests that instant
 * against the clock. Parsing checks the shape first, so the numeric conversions see nothing but
 * digits, and checks the ranges afterwards. The window tests convert both sides to 128-bit
 * nanosecond counts, because a four-digit year need not fit the clock's own range.
 */
#include "auth/amz_time.h"

#include <chrono>
#include <limits>

#include "util/text.h"

namespace quarlo::auth {

namespace {

// Nanosecond counts wide enough for any parsed date plus any int64 expiry.
using WideNanos = __int128;
constexpr WideNanos kNanosPerSecond = 1'000'000'000;

// Widening before the multiplication matters: the year 9999 is about 2.5e20 nanoseconds, while a
// signed 64-bit count ends near 9.2e18.
WideNanos nanosOf(const AmzTime& t) { return WideNanos(t.Seconds) * kNanosPerSecond + t.Nanos; }
WideNanos nanosOf(util::TimePoint t) { return t.time_since_epoch().count(); }

bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Needs text that digits() has accepted; callers pass at most four characters, so the int cannot
// overflow.
int num(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

util::Error dateError(std::string_view s, std::string_view reason) {
  return util::Error("parsing time " + util::quote(s) + ": " + std::string(reason));
}

}  // namespace

util::Result<AmzTime> parseAmzDate(std::string_view s) {
  // Fixed part: YYYYMMDD T HHMMSS, then [fraction] Z.
  if (s.size() < 16 || !digits(s.substr(0, 8)) || s[8] != 'T' || !digits(s.substr(9, 6)) ||
      s.back() != 'Z') {
    return util::Fail(dateError(s, "not in the form YYYYMMDDTHHMMSSZ"));
  }
  std::int32_t nanos = 0;
  // What lies between the seconds and the Z: empty for a 16-character value, ".5" for
  // 20130524T000000.5Z.
  std::string_view frac = s.substr(15, s.size() - 16);
  if (!frac.empty()) {
    if ((frac[0] != '.' && frac[0] != ',') || frac.size() < 2 || !digits(frac.substr(1))) {
      return util::Fail(dateError(s, "not in the form YYYYMMDDTHHMMSSZ"));
    }
    frac.remove_prefix(1);
    // Runs nine steps whatever the length, padding with zeros, so ".5" becomes 500,000,000 and a
    // tenth digit is not read.
    for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < frac.size() ? frac[i] - '0' : 0);
  }
  const int year = num(s.substr(0, 4)), month = num(s.substr(4, 2)), day = num(s.substr(6, 2));
  const int hour = num(s.substr(9, 2)), minute = num(s.substr(11, 2)),
            second = num(s.substr(13, 2));
  if (month < 1 || month > 12) return util::Fail(dateError(s, "month out of range"));
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Catches days the month lacks, such as 30 February, or 29 February 2013.
  if (!ymd.ok()) return util::Fail(dateError(s, "day out of range"));
  if (hour > 23) return util::Fail(dateError(s, "hour out of range"));
  if (minute > 59) return util::Fail(dateError(s, "minute out of range"));
  if (second > 59) return util::Fail(dateError(s, "second out of range"));
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // 20130524T000000Z is day 15,849, which gives 1,369,353,600 seconds.
  return AmzTime{days * 86400 + hour * 3600 + minute * 60 + second, nanos};
}

util::Result<AmzTime> parseRequestDate(std::string_view s) {
  auto t = parseAmzDate(s);
  if (!t) return util::Fail(util::Error::Wrap("invalid or missing X-Amz-Date", t.error()));
  return t;
}

bool withinSkew(const AmzTime& t, util::TimePoint now) {
  const WideNanos d = nanosOf(now) - nanosOf(t);
  const WideNanos limit = WideNanos(kMaxSkewSeconds) * kNanosPerSecond;
  return d >= -limit && d <= limit;
}

bool windowEndReachable(const AmzTime& t, std::int64_t expiresSeconds) {
  const WideNanos end = nanosOf(t) + WideNanos(expiresSeconds) * kNanosPerSecond;
  return end <= std::numeric_limits<util::TimePoint::rep>::max();
}

bool withinPresignedWindow(const AmzTime& t, std::int64_t expiresSeconds, util::TimePoint now) {
  // A URL dated 12:00:00 with 60 seconds to live is accepted from 11:45:00 to 12:01:00.
  const WideNanos start = nanosOf(t) - WideNanos(kMaxSkewSeconds) * kNanosPerSecond;
  WideNanos end = nanosOf(t) + WideNanos(expiresSeconds) * kNanosPerSecond;
  // Capped at the last instant a TimePoint can hold; the clock never passes it.
  end = std::min<WideNanos>(end, std::numeric_limits<util::TimePoint::rep>::max());
  const WideNanos n = nanosOf(now);
  return n >= start && n <= end;
}

}  // namespace quarlo::auth
