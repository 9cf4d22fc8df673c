// The dates that signed requests carry (the compact X-Amz-Date form) and the time
// windows checked against them. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::auth {

// An instant read from a request, UTC. Kept as seconds and a fraction so that any
// four-digit year parses without overflow.
struct AmzTime {
  std::int64_t Seconds = 0;  // since 1970-01-01T00:00:00Z
  std::int32_t Nanos = 0;    // 0..999,999,999
};

// Largest difference, in seconds, between a header-signed request's time and the
// clock; also how far in the future a presigned URL may be dated.
inline constexpr std::int64_t kMaxSkewSeconds = 900;

// Parses the compact form YYYYMMDD "T" HHMMSS "Z": a real calendar date, hour 00-23,
// minute and second 00-59, optionally a fraction ('.' or ',' and digits; digits past
// nanoseconds are ignored) before the "Z". Fails with an explanation ("parsing time
// "<s>": <reason>") that callers wrap.
[[nodiscard]] util::Result<AmzTime> parseAmzDate(std::string_view s);

// parseAmzDate for a request's date value; failures read
// "invalid or missing X-Amz-Date: <explanation>".
[[nodiscard]] util::Result<AmzTime> parseRequestDate(std::string_view s);

// |now - t| <= 900 s, at the full precision of `now`.
bool withinSkew(const AmzTime& t, util::TimePoint now);
// Whether t + expiresSeconds is an instant the clock can reach: at most the largest
// TimePoint (2262-04-11T23:47:16.854775807Z). A window ending later would never close.
bool windowEndReachable(const AmzTime& t, std::int64_t expiresSeconds);
// t - 900 s <= now <= t + expiresSeconds, both edges inclusive. An end past the
// largest representable instant is capped there instead of wrapping; callers refuse
// such windows first (windowEndReachable).
bool withinPresignedWindow(const AmzTime& t, std::int64_t expiresSeconds, util::TimePoint now);

}  // namespace quarlo::auth
