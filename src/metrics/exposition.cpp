/*
 * Turns metric families into one text body. encodeText sorts its own copy of the families, then
 * writes the header lines and samples of each; a histogram sample expands into several lines, and
 * every sample line goes through appendLine, which escapes label values and formats the number.
 * Labels are sorted before samples because samples are compared by label position.
 */
#include "metrics/exposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "util/number.h"

namespace quarlo::metrics {
namespace {

// Going byte by byte is enough for UTF-8, as no byte of a multibyte character equals one of these
// ASCII characters.
std::string escape(std::string_view s, bool quotes) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        if (quotes) {
          out += "\\\"";
          break;
        }
        // In help text a double quote is copied as it is.
        [[fallthrough]];
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The decimal exponent of a scientific form such as "1.5e+06" or "2e-07".
int exponentOf(std::string_view sci) {
  // Needs the scientific form of a finite number: an 'e', a sign, then digits. In "1.5e+06" the
  // 'e' is at 3, the sign at 4 and the digits "06" start at 5. formatValue returns early for NaN
  // and infinities, which have no 'e'.
  size_t e = sci.find('e');
  std::string_view digits = sci.substr(e + 2);
  const int exp = static_cast<int>(util::parseDigits(digits).value_or(0));
  return sci[e + 1] == '-' ? -exp : exp;
}

// Compares values position by position and ignores names, so it fits samples of a family that
// share the same label names; a sample with fewer labels comes first.
bool labelsLess(const Sample& a, const Sample& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size();
  for (size_t i = 0; i < a.labels.size(); ++i) {
    if (a.labels[i].second != b.labels[i].second) return a.labels[i].second < b.labels[i].second;
  }
  return false;
}

// One line: `name`, the sample's labels and, when `le` is set, the bucket bound last.
void appendLine(std::string& out, std::string_view name, const Sample& s, double value,
                const std::string* le = nullptr) {
  out += name;
  if (!s.labels.empty() || le != nullptr) {
    out.push_back('{');
    for (size_t i = 0; i < s.labels.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += s.labels[i].first;
      out += "=\"";
      out += escapeLabelValue(s.labels[i].second);
      out.push_back('"');
    }
    if (le != nullptr) {
      if (!s.labels.empty()) out.push_back(',');
      out += "le=\"" + *le + "\"";
    }
    out.push_back('}');
  }
  out.push_back(' ');
  out += formatValue(value);
  out.push_back('\n');
}

// Bucket counts are written as given, not summed here, so they must already be cumulative: bounds
// 0.1 and 0.5 with counts 2 and 5 and a total of 7 give lines of 2, 5 and, for "+Inf", 7.
void appendHistogram(std::string& out, const std::string& name, const Sample& s) {
  const std::string bucket = name + "_bucket";
  for (const auto& [bound, count] : s.histogram.buckets) {
    const std::string le = formatValue(bound);
    appendLine(out, bucket, s, static_cast<double>(count), &le);
  }
  const std::string inf = "+Inf";
  appendLine(out, bucket, s, static_cast<double>(s.histogram.count), &inf);
  appendLine(out, name + "_sum", s, s.histogram.sum);
  appendLine(out, name + "_count", s, static_cast<double>(s.histogram.count));
}

std::string_view typeName(MetricType t) {
  switch (t) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

std::vector<Family> emptyFamilies(std::span<const FamilyInfo> infos) {
  std::vector<Family> families;
  families.reserve(infos.size());
  for (const FamilyInfo& f : infos) families.push_back({f.name, f.help, f.type, {}});
  return families;
}

std::string formatValue(double v) {
  if (v == 0) return "0";  // also -0
  if (v == 1) return "1";
  if (v == -1) return "-1";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits either way; the exponent of the scientific form decides
  // which one is written, as %g does with precision 6.
  char buf[64];
  // The error code needs no test: a double's shortest scientific form takes at most 24 characters,
  // and the fixed form below is used only for exponents -4 to 5.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  int exp = exponentOf(s);
  // 1500000 gives "1.5e+06" and is returned so; 123456 gives "1.23456e+05", whose exponent 5
  // selects the fixed form "123456".
  if (exp < -4 || exp >= 6) return std::string(s);
  // Overwrites buf, so the view s must not be read after this.
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

std::string escapeLabelValue(std::string_view v) { return escape(v, true); }

std::string escapeHelp(std::string_view help) { return escape(help, false); }

std::string encodeText(std::vector<Family> families) {
  std::sort(families.begin(), families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  std::string out;
  for (Family& f : families) {
    // Skipped before the header is written, so no HELP or TYPE line stands without samples.
    if (f.samples.empty()) continue;
    for (Sample& s : f.samples) {
      std::sort(s.labels.begin(), s.labels.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Stable, so samples with equal label values keep the order they were added in.
    std::stable_sort(f.samples.begin(), f.samples.end(), labelsLess);
    out += "# HELP " + f.name + " " + escapeHelp(f.help) + "\n";
    out += "# TYPE " + f.name + " ";
    out += typeName(f.type);
    out.push_back('\n');
    for (const Sample& s : f.samples) {
      if (f.type == MetricType::Histogram) {
        appendHistogram(out, f.name, s);
      } else {
        appendLine(out, f.name, s, s.value);
      }
    }
  }
  return out;
}

}  // namespace quarlo::metrics
