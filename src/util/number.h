// Integer parsers: the one home for reading integers out of text (headers, query
// values, records, environment variables, /proc files). Pure functions; safe on any
// thread. No parser here skips white space: callers trim first where their syntax
// allows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace quarlo::util {

// A whole signed integer in `base` (10 or 16): an optional '+' or '-', then one or more
// digits, no prefix ("0x"), no spaces, within the signed 64-bit range. Fails with the
// reason alone, "invalid syntax" or "value out of range", for callers to wrap.
[[nodiscard]] Result<std::int64_t> parseSignedInt(std::string_view s, int base = 10);

// parseSignedInt in base 10, nullopt on any failure: for callers that fall back to a
// default instead of explaining the fault.
std::optional<std::int64_t> parseSignedDecimal(std::string_view s);

// Decimal digits only (no sign, no spaces, at least one digit) within the unsigned
// 64-bit range; nullopt otherwise. The syntax of Content-Length and of /proc counters.
std::optional<std::uint64_t> parseDigits(std::string_view s);

}  // namespace quarlo::util
