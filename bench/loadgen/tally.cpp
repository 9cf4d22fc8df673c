#include "tally.h"

#include <algorithm>
#include <fmt/format.h>

namespace loadgen {
namespace {

// JSON string body: quotes, backslashes and control characters escaped.
std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

double percentileMillis(const std::vector<uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1] / 1000.0;
}

}  // namespace

void Tally::merge(const Tally& other) {
  requests += other.requests;
  errors += other.errors;
  bodyBytes += other.bodyBytes;
  connects += other.connects;
  errorsOutsideWindow += other.errorsOutsideWindow;
  for (int i = 0; i < kOpCount; ++i) {
    perOp[i].requests += other.perOp[i].requests;
    perOp[i].errors += other.perOp[i].errors;
  }
  for (const auto& [cause, n] : other.errorsByCause) errorsByCause[cause] += n;
  latencyMicros.insert(latencyMicros.end(), other.latencyMicros.begin(),
                       other.latencyMicros.end());
}

std::string renderJson(const Options& opts, const char* mode, Tally& tally, double seconds,
                       const std::string& extraMembers) {
  std::sort(tally.latencyMicros.begin(), tally.latencyMicros.end());
  const auto& lat = tally.latencyMicros;
  double secs = seconds > 0 ? seconds : 1e-9;
  std::string ops;
  for (const auto& w : opts.mix) {
    if (!ops.empty()) ops += ',';
    ops += fmt::format("\"{}\":{}", opName(w.op), w.weight);
  }
  std::string perOp;
  for (int i = 0; i < kOpCount; ++i) {
    if (tally.perOp[i].requests == 0) continue;
    if (!perOp.empty()) perOp += ',';
    perOp += fmt::format("\"{}\":{{\"requests\":{},\"errors\":{}}}", opName(static_cast<Op>(i)),
                         tally.perOp[i].requests, tally.perOp[i].errors);
  }
  std::string causes;
  for (const auto& [cause, n] : tally.errorsByCause) {
    if (!causes.empty()) causes += ',';
    causes += fmt::format("\"{}\":{}", escape(cause), n);
  }
  return fmt::format(
      "{{\"mode\":\"{}\",\"url\":\"{}\",\"ops\":{{{}}},\"signed\":{},\"payload\":\"{}\","
      "\"connections\":{},"
      "\"threads\":{},\"size\":{},\"requests\":{},\"ok\":{},\"errors\":{},"
      "\"errors_by_cause\":{{{}}},\"errors_outside_window\":{},\"per_op\":{{{}}},"
      "\"duration_s\":{:.3f},\"req_per_s\":{:.1f},\"mb_per_s\":{:.2f},\"body_bytes\":{},"
      "\"latency_ms\":{{\"p50\":{:.3f},\"p90\":{:.3f},\"p99\":{:.3f},\"max\":{:.3f}}},"
      "\"connects\":{}{}{}}}",
      mode, escape(opts.url), ops, opts.signedRequests(), payloadName(opts.payload),
      opts.connections, opts.threads,
      opts.size, tally.requests, tally.requests - tally.errors, tally.errors, causes,
      tally.errorsOutsideWindow, perOp, seconds, tally.requests / secs,
      tally.bodyBytes / secs / 1e6, tally.bodyBytes, percentileMillis(lat, 0.50),
      percentileMillis(lat, 0.90), percentileMillis(lat, 0.99),
      lat.empty() ? 0.0 : lat.back() / 1000.0, tally.connects, extraMembers.empty() ? "" : ",",
      extraMembers);
}

}  // namespace loadgen
