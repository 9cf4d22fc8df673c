/*
 * Checks the integer parsers and the white-space trimmer against tables of accepted and refused
 * text. The parsers take a number only if it is the whole input, with no surrounding spaces, and
 * refuse values out of range instead of clamping them. The signed ones allow a single leading
 * sign, parseDigits none.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "util/text.h"

namespace quarlo::util {
namespace {

// An empty `want` means the text must be refused. Base 16 takes letters in both cases but no 0x
// prefix, so "10000" is 65536 while "0x10" fails.
TEST(ParseSignedInt, Bases) {
  struct Case {
    std::string in;
    int base;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"60", 10, 60},       {"+60", 10, 60},      {"060", 10, 60},     {"-5", 10, -5},
      {"", 10, {}},         {"abc", 10, {}},      {"+", 10, {}},       {"+-5", 10, {}},
      {" 5", 10, {}},       {"5 ", 10, {}},       {"1_000", 10, {}},   {"0x10", 16, {}},
      {"A", 16, 10},        {"a", 16, 10},        {"10000", 16, 65536},
      {"9223372036854775807", 10, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 10, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 10, {}},
      {"99999999999999999999999", 10, {}},
  };
  for (const auto& c : cases) {
    auto v = parseSignedInt(c.in, c.base);
    EXPECT_EQ(v.has_value(), c.want.has_value()) << c.in;
    if (v && c.want) {
      EXPECT_EQ(*v, *c.want) << c.in;
    }
  }
  // The two failures stay distinguishable: the first number is one above the int64 maximum, the
  // second text stops being a number at the x.
  EXPECT_EQ(parseSignedInt("9223372036854775808", 10).error().message(), "value out of range");
  EXPECT_EQ(parseSignedInt("0x10", 16).error().message(), "invalid syntax");
}


// The fallback form keeps the syntax and range of parseSignedInt.
TEST(ParseSignedDecimal, Table) {
  // 1000 marks a refusal; no accepted row has that value, so the two cannot be confused.
  struct Case {
    const char* in;
    std::int64_t want;
  } cases[] = {
      {"", 1000},
      {"abc", 1000},
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {" 5", 1000},
      {"5 ", 1000},
      {"5x", 1000},
      {"0x10", 1000},
      {"+", 1000},
      {"-", 1000},
      {"+-5", 1000},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 1000},
      {"99999999999999999999", 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSignedDecimal(c.in).value_or(1000), c.want) << '"' << c.in << '"';
}

// The largest accepted value is 2^64 - 1; one more is refused and does not wrap to 0.
TEST(ParseDigits, Table) {
  struct Case {
    const char* in;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},          {"007", 7},        {"18446744073709551615", UINT64_MAX},
      {"", {}},          {"+5", {}},        {"-5", {}},
      {" 5", {}},        {"5 ", {}},        {"5x", {}},
      {"0x10", {}},      {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDigits(c.in), c.want) << '"' << c.in << '"';
}

TEST(TrimUnicodeSpace, AsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trimUnicodeSpace(" \t\r\n\v\fx y\f "), "x y");
  EXPECT_EQ(trimUnicodeSpace("\xC2\xA0\xE2\x80\x83x\xE2\x80\xA8\xC2\x85"), "x");
  // An invalid UTF-8 byte is kept, while the space after it is still trimmed.
  EXPECT_EQ(trimUnicodeSpace("\xFF "), "\xFF");
  EXPECT_EQ(trimUnicodeSpace("  "), "");
  EXPECT_EQ(trimUnicodeSpace("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
}

}  // namespace
}  // namespace quarlo::util
