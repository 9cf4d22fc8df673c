// The time formats the system writes and reads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarlo::util {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

// RFC 3339 with up to nine fraction digits, trailing zeros (and a bare point) dropped.
// utc=true: "2025-06-03T14:05:09.123456789Z"; otherwise the local zone with a
// "+hh:mm"/"-hh:mm" offset ("Z" when the local zone is UTC).
std::string formatRFC3339Nano(TimePoint t, bool utc = true);
// Parses what formatRFC3339Nano writes (any offset, optional fraction); nullopt when malformed.
std::optional<TimePoint> parseRFC3339(std::string_view s);
// IMF-fixdate, as in HTTP headers: "Tue, 03 Jun 2025 14:05:09 GMT".
std::string formatHTTPDate(TimePoint t);
// An HTTP date in any of the three forms HTTP recipients accept: IMF-fixdate, the
// obsolete RFC 850 form ("Tuesday, 03-Jun-25 14:05:09 GMT") and asctime's
// ("Tue Jun  3 14:05:09 2025"); nullopt for anything else.
std::optional<TimePoint> parseHTTPDate(std::string_view s);
// UTC ISO 8601 with exactly three millisecond digits, truncated: "2025-06-03T14:05:09.123Z".
std::string formatISO8601Millis(TimePoint t);

TimePoint now();

}  // namespace quarlo::util
