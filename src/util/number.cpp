/*
 * Reads whole integers with std::from_chars and rejects text with anything left over.
 * parseSignedInt strips the sign itself and range-checks an unsigned magnitude; parseSignedDecimal
 * wraps it, while parseDigits takes no sign.
 */
#include "util/number.h"

#include <charconv>
#include <limits>

namespace quarlo::util {

Result<std::int64_t> parseSignedInt(std::string_view s, int base) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars on an unsigned type takes digits only: no sign, no prefix.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Overflow passes here to get its own message below. from_chars still moves end past all the
  // digits, so an overlong number with a trailing letter is a syntax error.
  if (s.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      end != s.data() + s.size()) {
    return Fail(Error("invalid syntax"));
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further: -9223372036854775808 has magnitude kMax + 1.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return Fail(Error("value out of range"));
  }
  // Negating in unsigned arithmetic avoids signed overflow for that lowest value.
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view s) {
  auto v = parseSignedInt(s, 10);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint64_t> parseDigits(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace quarlo::util
