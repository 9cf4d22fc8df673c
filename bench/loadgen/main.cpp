// quarlo-loadgen: a closed-loop S3 load generator over libcurl; see bench/README.md.
#include <curl/curl.h>

#include <fmt/format.h>

#include <cstdio>

#include "closed_loop.h"
#include "multipart.h"
#include "options.h"

// Returns 0 when no request failed or help was asked for, 1 when a request failed, and 2 for bad
// options.
int main(int argc, char** argv) {
  auto opts = loadgen::parseOptions(argc, argv);
  if (!opts) {
    if (opts.error() == "help") {
      std::fputs(loadgen::usageText(), stdout);
      return 0;
    }
    std::fprintf(stderr, "quarlo-loadgen: %s\n%s", opts.error().c_str(), loadgen::usageText());
    return 2;
  }
  // Has to come before the run, which may start threads that use curl.
  curl_global_init(CURL_GLOBAL_ALL);
  double seconds = 0;
  loadgen::MultipartPhases phases;
  loadgen::Tally tally = opts->multipart ? loadgen::runMultipart(*opts, seconds, phases)
                                         : loadgen::runClosedLoop(*opts, seconds);
  // Multipart is tested first because parseOptions gives it a request count of at least 1, which
  // would otherwise read as count mode.
  const char* mode = opts->multipart ? "multipart" : opts->requests > 0 ? "count" : "duration";
  std::string extra;
  if (opts->multipart) {
    // Key-value pairs without outer braces, for renderJson to place; doubled braces are fmt's
    // escape for a literal one.
    extra = fmt::format(
        "\"part_size\":{},\"parallel_parts\":{},"
        "\"phase_seconds\":{{\"create\":{:.3f},\"parts\":{:.3f},\"complete\":{:.3f}}}",
        opts->partSize, opts->parallelParts, phases.create, phases.parts, phases.complete);
  }
  std::string json = loadgen::renderJson(*opts, mode, tally, seconds, extra);
  std::printf("%s\n", json.c_str());
  curl_global_cleanup();
  return tally.errors == 0 ? 0 : 1;
}
