// Multipart uploads of one large object: create the upload, send the parts over
// --parallel-parts connections, complete it (or abort it when anything failed).
#pragma once

#include "options.h"
#include "tally.h"

namespace loadgen {

// Performs opts.requests uploads of opts.size bytes one after the other; each counts as
// one request, with the whole upload as its latency. Returns the tally and the seconds.
Tally runMultipart(const Options& opts, double& seconds);

}  // namespace loadgen
