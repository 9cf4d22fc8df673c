/*
 * Encodes log attribute values as JSON. Value::appendJSON dispatches on the alternative the
 * variant holds and appends to the caller's buffer, passing strings, floats and lists to helpers
 * that share one escaping mode. Views and the error pointer are read here, so what they refer to
 * must still be alive.
 */
#include "logging/attr.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace quarlo::logging {

namespace {

// Merges the lambdas into one callable, so std::visit picks a branch by overload resolution on the
// alternative's type.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

void appendString(std::string& out, std::string_view s) {
  util::appendJSONString(out, s, util::JsonEscape::Log);
}

// Numbers as a JSON encoder writes them: the shortest text that reads back to the same
// double, in plain decimal notation unless the magnitude is below 1e-6 or at least 1e21,
// then in exponent notation with at least one exponent digit ("1e-7", "1.5e+21").
void appendFloat(std::string& out, double d) {
  // JSON has no NaN or infinity, so a string takes their place and the record stays parseable.
  if (std::isnan(d) || std::isinf(d)) {
    appendString(out, std::isnan(d) ? "!ERROR:json: unsupported value: NaN"
                      : d > 0       ? "!ERROR:json: unsupported value: +Inf"
                                    : "!ERROR:json: unsupported value: -Inf");
    return;
  }
  const double a = std::fabs(d);
  // Zero lies below 1e-6 too and is excluded so that it prints as "0", not in exponent form.
  const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t n = s.size();
  // to_chars writes at least two exponent digits: for "1e-07", "1e-" is kept and "7" appended.
  // "1e-10" has no zero to drop, and positive exponents start at 21, so only negative ones are
  // checked.
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    // "e-07" -> "e-7"
    out.append(s.substr(0, n - 2));
    out.push_back(s[n - 1]);
    return;
  }
  out.append(s);
}

template <typename List>
void appendList(std::string& out, const List& list) {
  out.push_back('[');
  bool first = true;
  for (const auto& s : list) {
    if (!first) out.push_back(',');
    first = false;
    appendString(out, s);
  }
  out.push_back(']');
}

}  // namespace

void Value::appendJSON(std::string& out) const {
  std::visit(
      Overloaded{
          [&](std::monostate) { out += "null"; }, [&](std::string_view s) { appendString(out, s); },
          [&](std::int64_t i) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, i);
            out.append(buf, r.ptr);
          },
          [&](std::uint64_t u) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, u);
            out.append(buf, r.ptr);
          },
          [&](double d) { appendFloat(out, d); }, [&](bool b) { out += b ? "true" : "false"; },
          [&](std::chrono::nanoseconds d) {
            // The longest 64-bit count, sign included, takes 20 characters, so the conversion
            // cannot run out of room.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, d.count());
            out.append(buf, r.ptr);
          },
          [&](util::TimePoint t) {
            out.push_back('"');
            out += util::formatRFC3339Nano(t, false);
            out.push_back('"');
          },
          [&](const util::Error* e) { appendString(out, e->message()); },
          [&](std::span<const std::string> l) { appendList(out, l); },
          [&](std::span<const std::string_view> l) { appendList(out, l); },
          [&](RawJSON raw) { out += raw.json; },
          [&](GroupRef) { out += "{}"; },  // groups are expanded by the logger
      },
      v_);
}

}  // namespace quarlo::logging
