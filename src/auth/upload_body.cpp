/*
 * Picks the reader for an upload body from the content hash in the caller's Identity, and finds
 * trailer fields the chunked decoder has gathered.
 */
#include "auth/upload_body.h"

#include "auth/canonical.h"

namespace quarlo::auth {

const std::string* UploadBody::trailer(std::string_view name) const {
  if (!chunked_) return nullptr;
  for (const auto& [field, value] : chunked_->trailers()) {
    // The match is exact, case included, and the first of several equal names wins.
    if (field == name) return &value;
  }
  return nullptr;
}

std::unique_ptr<UploadBody> ChunkedBodyReader(const Caller& caller, util::Reader& body) {
  const Identity& id = caller.Identity;
  bool verify;
  if (id.ContentSHA256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD" ||
      id.ContentSHA256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER") {
    verify = true;
  } else if (id.ContentSHA256 == "STREAMING-UNSIGNED-PAYLOAD-TRAILER") {
    verify = false;
  } else {
    return std::make_unique<UploadBody>(body, nullptr);
  }
  ChunkedReaderConfig cfg{
      verify, id.Signature, {}, credentialScope(id.Date, id.Region, id.Service), id.AmzDate};
  // Key derivation is skipped for unsigned chunks, whose config keeps an empty SigningKey.
  if (verify)
    cfg.SigningKey = cachedSigningKey(caller.SecretAccessKey, id.Date, id.Region, id.Service);
  return std::make_unique<UploadBody>(body, std::make_unique<chunkedReader>(body, std::move(cfg)));
}

}  // namespace quarlo::auth
