/*
 * Timestamps are turned into calendar fields and back by integer day arithmetic, with no library
 * year limit; only local-time output and HTTP date parsing go through the C library. The
 * formatters take their fields from utcFields(), and parseRFC3339() returns through
 * daysFromCivil(). Parsers accept a string only if all of it matches, and report failure as
 * nullopt.
 */
#include "util/timefmt.h"

#include <fmt/format.h>

#include <ctime>

namespace quarlo::util {

namespace {

// The calendar fields of an instant: the year in full, the month 1-12, the day 1-31,
// the weekday 0-6 from Sunday.
struct civilTime {
  long long year;
  int month, day, hour, minute, second, weekday;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (Howard Hinnant's
// algorithm); unlike gmtime it has no year limit.
civilTime utcFields(Timestamp t) {
  long long days = t.Seconds / 86400;
  long long secs = t.Seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 second becomes day -1
  // and 86399 seconds, 23:59:59 on 1969-12-31.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  civilTime c{};
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // Day 0 was a Thursday, so 4 is added. The second branch keeps negative days in 0-6: day -5
  // gives 0 + 6, a Saturday.
  c.weekday = static_cast<int>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
  // Counts from 0000-03-01, so that the leap day ends each year. For 1970-01-01, z = 719468, era =
  // 4, doe = 135080, yoe = 369 and doy = 306, which gives mp = 10 and day 1 of January.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added one: 369 + 1600 +
  // 1 = 1970.
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

void appendFraction(std::string& out, long nanos) {
  if (nanos == 0) return;
  char buf[10];
  fmt::format_to_n(buf, 9, "{:09d}", nanos);
  // Trailing zeros are cut, so 120000000 is written as ".12". The buffer has no terminator; the
  // length marks its end.
  int len = 9;
  while (len > 0 && buf[len - 1] == '0') --len;
  out.push_back('.');
  out.append(buf, len);
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // The 399 makes the division round down for negative years, which keeps yoe within 0-399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Adding -3 to an unsigned month wraps round to a subtraction: March becomes 0, January 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly n digits, with no sign or space allowed; `out` is written only on success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatRFC3339Nano(Timestamp t, bool utc) {
  long off = 0;
  // Also the fallback: if localtime_r fails, these UTC fields stay and the zero offset prints 'Z'.
  civilTime c = utcFields(t);
  if (!utc) {
    const std::time_t secs = static_cast<std::time_t>(t.Seconds);
    std::tm tm{};
    if (localtime_r(&secs, &tm) != nullptr) {
      c = {tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
           tm.tm_min,           tm.tm_sec,     tm.tm_wday};
      off = tm.tm_gmtoff;
    }
  }
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  appendFraction(out, t.Nanos);
  if (off == 0) {
    out.push_back('Z');
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is already taken, so the divisions work on a positive value: -12600 prints as
    // "-03:30".
    if (off < 0) off = -off;
    out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

std::optional<Timestamp> parseRFC3339(std::string_view s) {
  int Y, M, D, h, m, sec;
  // Twenty characters are the 19 of date and time plus at least one for the zone, so the fixed
  // positions below exist.
  if (s.size() < 20 || !digits(s, 0, 4, Y) || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
      !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  // February allows 29 here; the leap-year test afterwards rejects it in common years.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (M < 1 || M > 12 || D < 1 || D > kMonthDays[M - 1] || h > 23 || m > 59 || sec > 59) {
    return std::nullopt;
  }
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M == 2 && D == 29 && !leap) return std::nullopt;
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    long long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are accepted but ignored; ".5" gives 500000000.
      if (pos - start < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  long long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else {
    int oh, om;
    // The length test comes first: it covers a missing zone and keeps the later indexes in range.
    if (pos + 6 != s.size() || (s[pos] != '+' && s[pos] != '-') || !digits(s, pos + 1, 2, oh) ||
        s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
      return std::nullopt;
    }
    offset = (oh * 3600LL + om * 60LL) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 01:00 at +02:00 is 23:00 the day before.
  long long secs = daysFromCivil(Y, M, D) * 86400LL + h * 3600LL + m * 60LL + sec - offset;
  return Timestamp::FromUnix(secs, nanos);
}

std::string formatHTTPDate(Timestamp t) {
  const civilTime c = utcFields(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], c.year, c.hour, c.minute, c.second);
}

std::optional<Timestamp> parseHTTPDate(std::string_view s) {
  if (s.empty()) return std::nullopt;  // the usual case: the header was not sent
  // strptime needs a terminated string, which a string_view does not promise.
  const std::string text(s);
  for (const char* form :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Cleared for each form, so a failed attempt leaves no fields behind for the next.
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), form, &tm);
    if (end == nullptr || *end != '\0') continue;
    const time_t t = ::timegm(&tm);
    // -1 is timegm's error value, so the second before the epoch is refused as well.
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return Timestamp::FromUnix(static_cast<std::int64_t>(t), 0);
  }
  return std::nullopt;
}

std::string formatISO8601Millis(Timestamp t) {
  const civilTime c = utcFields(t);
  // Milliseconds are cut, not rounded: 999999999 ns prints as .999 and cannot carry into the
  // seconds.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, t.Nanos / 1'000'000);
}

TimePoint now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

}  // namespace quarlo::util
