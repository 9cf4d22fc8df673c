// What one event-loop thread counted: requests, bytes, latencies and errors by cause.
// A Tally belongs to one thread while it runs; merge() combines them afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "options.h"

namespace loadgen {

struct OpTally {
  uint64_t requests = 0;  // completed in the window, successful or not
  uint64_t errors = 0;
};

struct Tally {
  uint64_t requests = 0;  // completed in the window, successful or not
  uint64_t errors = 0;
  uint64_t bodyBytes = 0;  // request and response body bytes moved in the window
  uint64_t connects = 0;   // TCP connections opened (keep-alive check)
  uint64_t errorsOutsideWindow = 0;  // failures during warm-up
  std::array<OpTally, kOpCount> perOp{};
  std::map<std::string, uint64_t> errorsByCause;  // "404", "curl 7: Couldn't connect..."
  std::vector<uint32_t> latencyMicros;            // of every request counted in `requests`

  Tally() { latencyMicros.reserve(1 << 20); }
  void merge(const Tally& other);
};

// The JSON object quarlo-loadgen prints: the figures of `tally` over `seconds`, then
// `extraMembers` (already rendered: "\"name\":value,..." or empty).
std::string renderJson(const Options& opts, const char* mode, Tally& tally, double seconds,
                       const std::string& extraMembers = "");

}  // namespace loadgen
