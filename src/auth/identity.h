// Identity: the record of a verified request. The zero Identity (all fields empty)
// stands for an unsigned request. A plain value; copies may be read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/reader.h"

namespace quarlo::auth {

struct Identity {
  std::string AccessKeyID;    // first part of the credential
  std::string SessionToken;   // "X-Amz-S3session-Token" (header, or query when presigned)
  std::vector<std::string> SignedHeaders;  // names as the client wrote them
  std::string ContentSHA256;  // "X-Amz-Content-Sha256" as sent; always empty when presigned
  std::string Signature;      // the verified signature, 64 lower-case hex characters
  std::string AmzDate;        // the request date string exactly as sent
  std::string Date;           // scope date (second part of the credential)
  std::string Region;         // third part of the credential
  std::string Service;        // fourth part of the credential

  // The upload body as storage must read it, chosen by ContentSHA256:
  //   "STREAMING-AWS4-HMAC-SHA256-PAYLOAD" and "...-PAYLOAD-TRAILER": a chunk decoder
  //     that verifies every chunk signature, chained from Signature, with `secret`;
  //   "STREAMING-UNSIGNED-PAYLOAD-TRAILER": a chunk decoder that checks no signatures;
  //   anything else (empty, "UNSIGNED-PAYLOAD", a hex digest, ...): `body` unchanged.
  // `secret` is the secret that verified the request (a session's secret for a
  // request with a session token). REQUIRES: `body` outlives the returned reader,
  // which belongs to one thread.
  std::unique_ptr<util::Reader> ChunkedBodyReader(util::Reader& body, std::string_view secret) const;
};

}  // namespace quarlo::auth
