/*
 * Yields one gauge family whose single sample is fixed at 1, carrying the commit and version as
 * label values copied into owned strings.
 */
#include "metrics/build_info.h"

#include <string>

#include "util/build_info.h"

namespace quarlo::metrics {

Family buildInfoFamily() {
  return {"quarlo_build_info",
          "A metric with a constant '1' value labeled by the version and the commit Quarlo "
          "was built from.",
          MetricType::Gauge,
          {Sample{{{"commit", std::string(util::buildCommit())},
                   {"version", std::string(util::buildVersion())}},
                  1}}};
}

}  // namespace quarlo::metrics
