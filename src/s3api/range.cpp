/*
 * Turns two kinds of range text into inclusive first and last offsets, with nullopt for a form it
 * refuses. parseRange fits the result to a known object size, while parseCopySourceRange knows no
 * size and checks only the numbers and their order.
 */
#include "s3api/range.h"

#include <algorithm>
#include <cstdint>

#include "util/number.h"

namespace quarlo::s3api {

namespace {

std::optional<std::int64_t> parseDecimal(std::string_view s) {
  auto v = util::parseSignedInt(s);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

std::optional<byteRange> parseRange(std::string_view value, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit) || size <= 0) return std::nullopt;
  std::string_view rangeSet = value.substr(kUnit.size());
  if (rangeSet.find(',') != std::string_view::npos) return std::nullopt;
  const size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view firstText = rangeSet.substr(0, dash);
  const std::string_view lastText = rangeSet.substr(dash + 1);

  if (firstText.empty()) {
    auto n = parseDecimal(lastText);
    if (!n || *n <= 0) return std::nullopt;
    // The suffix length is capped at the size: for 100 bytes, "-30" gives 70 to 99 and "-500"
    // gives 0 to 99.
    return byteRange{size - std::min(*n, size), size - 1};
  }
  auto first = parseDecimal(firstText);
  if (!first || *first < 0 || *first >= size) return std::nullopt;
  std::int64_t last = size - 1;
  // The split is at the first dash, so "5--3" yields a last offset of -3, which the next test
  // refuses.
  if (auto l = parseDecimal(lastText); l && *l < size - 1) last = *l;
  if (last < *first) return std::nullopt;
  return byteRange{*first, last};
}

std::optional<byteRange> parseCopySourceRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = util::parseDigits(value.substr(0, dash));
  auto last = util::parseDigits(value.substr(dash + 1));
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  // Since first is at most last, bounding last alone keeps both casts within int64.
  if (!first || !last || *first > *last || *last > kMax) return std::nullopt;
  return byteRange{static_cast<std::int64_t>(*first), static_cast<std::int64_t>(*last)};
}

}  // namespace quarlo::s3api
