// ChunkedBodyReader: the one place an upload body is built, the reader storage stores
// an uploaded object or part from. The Caller supplies both what selects the reader
// (the content hash it signed) and the secret that checks chunk signatures, so a
// streaming body is always checked with the secret that verified its request — a
// session's own secret for a request with a session token.
#pragma once

#include <memory>

#include "auth/caller.h"
#include "util/reader.h"

namespace quarlo::auth {

// The upload body, chosen by the caller's Identity.ContentSHA256:
//   "STREAMING-AWS4-HMAC-SHA256-PAYLOAD" and "...-PAYLOAD-TRAILER": the aws-chunked
//     decoder (chunked.h), verifying every chunk signature, chained from the request
//     signature, with the caller's SecretAccessKey;
//   "STREAMING-UNSIGNED-PAYLOAD-TRAILER": the aws-chunked decoder, checking no
//     signatures;
//   anything else (empty, "UNSIGNED-PAYLOAD", a hex digest, ...): `body` unchanged.
// REQUIRES: `body` outlives the returned reader, which belongs to one thread.
std::unique_ptr<util::Reader> ChunkedBodyReader(const Caller& caller, util::Reader& body);

}  // namespace quarlo::auth
