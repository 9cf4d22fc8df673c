// Multipart uploads of one large object: create the upload, send the parts over
// --parallel-parts connections, complete it (or abort it when anything failed).
#pragma once

#include "options.h"
#include "tally.h"

namespace loadgen {

// Seconds spent in each step, summed over the uploads.
struct MultipartPhases {
  double create = 0;
  double parts = 0;
  double complete = 0;
};

// Performs opts.requests uploads of opts.size bytes one after the other; each counts as
// one request, with the whole upload as its latency. Returns the tally and the seconds.
Tally runMultipart(const Options& opts, double& seconds, MultipartPhases& phases);

}  // namespace loadgen
