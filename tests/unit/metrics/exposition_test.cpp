/*
 * Fixes the text form of metrics from the smallest part to the whole: single numbers, escaped
 * strings, then complete families. The first two tests run tables of input and expected text
 * through the formatting functions, and the last shows sorting, escaping and number format
 * combined by encodeText.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics/exposition.h"

namespace quarlo::metrics {
namespace {

// The table brackets the points where the notation changes: 999999.5 is plain but 1e6 becomes
// 1e+06, and 0.0001 is plain but 0.00001 becomes 1e-05. Exponents have at least two digits, and
// negative zero loses its sign.
TEST(FormatValue, LikeTheGoClient) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {2, "2"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {100000, "100000"},
      {123456, "123456"},
      {999999, "999999"},
      {999999.5, "999999.5"},
      {1e6, "1e+06"},
      {1500000, "1.5e+06"},
      {1048576, "1.048576e+06"},
      {1234567, "1.234567e+06"},
      {-1234567, "-1.234567e+06"},
      {12110.25, "12110.25"},
      {1776590289.91, "1.77659028991e+09"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.in), c.want) << c.want;
}

// The two functions differ only on the double quote, which is escaped in a label value and left
// alone in help text. Tabs and carriage returns pass through both.
TEST(Escaping, LabelValuesAndHelp) {
  struct Case {
    std::string in, label, help;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"tab\tcr\r", "tab\tcr\r", "tab\tcr\r"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(escapeHelp(c.in), c.help) << c.in;
  }
}

// The input is out of order at each level. Labels are sorted by name, so kind precedes name, and
// samples then compare by kind first: "b" with kind x comes before "a" with kind y.
TEST(EncodeText, SortsFamiliesLabelsAndSamplesAndDropsEmptyFamilies) {
  std::vector<Family> families = {
      {"zeta", "Last.", MetricType::Counter, {{{}, 1.5e6}}},
      {"empty", "Never written.", MetricType::Gauge, {}},
      {"alpha",
       "Help with \\ and\nnewline.",
       MetricType::Gauge,
       {
           {{{"name", "b"}, {"kind", "x"}}, 2},
           {{{"name", "a\"q"}, {"kind", "y"}}, 3},
           {{{"name", "a"}, {"kind", "y"}}, 4},
           {{{"name", "\xc3\xa9"}, {"kind", "y"}}, 5},
       }},
  };
  EXPECT_EQ(encodeText(families),
            "# HELP alpha Help with \\\\ and\\nnewline.\n"
            "# TYPE alpha gauge\n"
            "alpha{kind=\"x\",name=\"b\"} 2\n"
            "alpha{kind=\"y\",name=\"a\"} 4\n"
            "alpha{kind=\"y\",name=\"a\\\"q\"} 3\n"
            "alpha{kind=\"y\",name=\"\xc3\xa9\"} 5\n"
            "# HELP zeta Last.\n"
            "# TYPE zeta counter\n"
            "zeta 1.5e+06\n");
  // No families give an empty text, without even a line feed.
  EXPECT_EQ(encodeText({}), "");
}

}  // namespace
}  // namespace quarlo::metrics
