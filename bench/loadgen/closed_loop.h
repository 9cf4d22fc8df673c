// The closed loop: each connection sends its next request as soon as the previous one
// finished. Connections are split over --threads event loops, each a curl multi handle
// whose easy handles (one per connection) are reused for the whole run.
#pragma once

#include "options.h"
#include "tally.h"

namespace loadgen {

// Runs the load `opts` describes and returns the merged tally and the measured seconds
// (the window after the warm-up, or start to last completion in count mode).
Tally runClosedLoop(const Options& opts, double& seconds);

}  // namespace loadgen
