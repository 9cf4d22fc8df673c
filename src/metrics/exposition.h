// The Prometheus text exposition format, version 0.0.4: our own small encoder.
//
// Output matches what the Go client library writes, byte for byte, since scrapers and
// dashboards are used to it: families sorted by name, each with "# HELP" and "# TYPE"
// lines; labels sorted by name and samples by their label values; values in the shortest form that
// reads back exactly, with an exponent from 1e+06 up and below 1e-04 ("1.5e+06", "123456",
// "0.0001", "1e-05"); families without samples left out. A histogram sample becomes its
// "_bucket" lines (the `le` label written after the sample's own labels, bounds
// ascending, "+Inf" last), then "_sum" and "_count".
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricType { Counter, Gauge, Histogram };

// The observations of one histogram series.
struct Histogram {
  // Upper bound and the number of observations at or below it, bounds ascending; the
  // "+Inf" bucket is not listed (it is `count`).
  std::vector<std::pair<double, uint64_t>> buckets;
  double sum = 0;
  uint64_t count = 0;
};

struct Sample {
  // Label name/value pairs, written sorted by name. REQUIRES: valid, distinct names
  // (never "le"), and values that are valid UTF-8 (the format has no way to carry
  // other bytes).
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;     // counters and gauges
  Histogram histogram;  // histograms
};

struct Family {
  std::string name;  // REQUIRES: a valid metric name
  std::string help;
  MetricType type = MetricType::Gauge;
  std::vector<Sample> samples;
};

// The fixed part of a family, as the tables of a figure source list it.
struct FamilyInfo {
  const char* name;  // REQUIRES: a valid metric name
  MetricType type;
  const char* help;
};

// One family without samples per entry of `infos`, in their order.
std::vector<Family> emptyFamilies(std::span<const FamilyInfo> infos);

// A sample value as the Go client writes it: "0", "1", "-1", "NaN", "+Inf", "-Inf", or
// the shortest round-trip decimal in %g style (exponent when it is < -4 or >= 6).
std::string formatValue(double v);

// A label value inside its double quotes: backslash, double quote and line feed escaped.
std::string escapeLabelValue(std::string_view v);

// A help text: backslash and line feed escaped.
std::string escapeHelp(std::string_view help);

// The whole exposition body of `families` (sorted and filtered as described above).
// Families with the same name are not merged: give each name once.
std::string encodeText(std::vector<Family> families);

}  // namespace quarlo::metrics
