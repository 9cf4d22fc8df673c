// ChunkedBodyReader: the one place an upload body is built, the reader storage stores
// an uploaded object or part from. The Caller supplies both what selects the reader
// (the content hash it signed) and the secret that checks chunk signatures, so a
// streaming body is always checked with the secret that verified its request — a
// session's own secret for a request with a session token.
#pragma once

#include <memory>

#include "auth/caller.h"
#include "auth/chunked.h"
#include "util/reader.h"

namespace quarlo::auth {

// An upload body as storage reads it, with the trailer an aws-chunked body carried.
class UploadBody final : public util::Reader {
 public:
  // REQUIRES: `body` outlives this; `chunked`, when set, decodes `body`.
  UploadBody(util::Reader& body, std::unique_ptr<chunkedReader> chunked)
      : body_(body), chunked_(std::move(chunked)) {}

  // util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override {
    return chunked_ ? chunked_->read(buf) : body_.read(buf);
  }

  // The value of the trailer field `name` (lower-case) once read() returned 0; nullptr
  // when the body is not aws-chunked or its trailer had no such field.
  const std::string* trailer(std::string_view name) const;

 private:
  util::Reader& body_;
  std::unique_ptr<chunkedReader> chunked_;
};

// The upload body, chosen by the caller's Identity.ContentSHA256:
//   "STREAMING-AWS4-HMAC-SHA256-PAYLOAD" and "...-PAYLOAD-TRAILER": the aws-chunked
//     decoder (chunked.h), verifying every chunk signature, chained from the request
//     signature, with the caller's SecretAccessKey;
//   "STREAMING-UNSIGNED-PAYLOAD-TRAILER": the aws-chunked decoder, checking no
//     signatures;
//   anything else (empty, "UNSIGNED-PAYLOAD", a hex digest, ...): `body` unchanged.
// REQUIRES: `body` outlives the returned reader, which belongs to one thread.
std::unique_ptr<UploadBody> ChunkedBodyReader(const Caller& caller, util::Reader& body);

}  // namespace quarlo::auth
