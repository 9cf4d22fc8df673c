// The build information gauge, the usual way to put a version on a dashboard:
//   quarlo_build_info{commit="<commit>",version="<version>"} 1
// with the values of util/build_info.h. It never changes while the process runs.
//
// Thread-safe: a pure function.
#pragma once

#include "metrics/exposition.h"

namespace quarlo::metrics {

Family buildInfoFamily();

}  // namespace quarlo::metrics
