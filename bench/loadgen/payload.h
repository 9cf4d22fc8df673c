// The PUT body of a run as it goes on the wire, chosen by --payload: the headers that
// describe it, its length there and the read callback that produces it.
//
// Every PUT of a run sends the same bytes (--size bytes of the BodyBlock), so the
// digests a mode needs are computed once, when the payload is built, before anything is
// timed: the client's hashing is not part of the figures. Read-only once built, so the
// threads of a run share one.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "request.h"

namespace loadgen {

// Data bytes per aws-chunked chunk (the last one may be shorter).
inline constexpr uint64_t kChunkSize = 64 << 10;

class PutPayload {
 public:
  // REQUIRES: `block` outlives the payload.
  PutPayload(const Options& opts, const BodyBlock& block);

  // The headers every request of the run carries: no Expect: 100-continue and, when
  // signed, x-amz-content-sha256 (which curl's signer takes as the payload hash) with
  // the framing headers of the mode. The caller frees the list (curl_slist_free_all).
  curl_slist* requestHeaders() const;
  // Content-Length of one PUT: --size, plus the framing in the aws-chunked mode.
  uint64_t wireLength() const { return wireLength_; }
  curl_read_callback reader() const;
  // Rewinds `c` for the next PUT of this body.
  void start(BodyCursor& c) const;

 private:
  const Options& opts_;
  const BodyBlock& block_;
  std::vector<std::string> headers_;
  std::string terminal_;  // aws-chunked: the final chunk and the trailer
  uint64_t wireLength_ = 0;
};

}  // namespace loadgen
