/*
 * Chooses how an upload body is read from the payload hash recorded in the verified Identity: two
 * streaming values decode and verify chunks, one decodes only, and anything else, including an
 * empty value, passes through.
 */
#include "auth/upload_body.h"

#include "auth/canonical.h"
#include "auth/chunked.h"

namespace quarlo::auth {

namespace {

// The body of a request that is not aws-chunked: passed through unchanged.
class plainBody final : public util::Reader {
 public:
  explicit plainBody(util::Reader& body) : body_(body) {}

  // util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override { return body_.read(buf); }

 private:
  util::Reader& body_;
};

}  // namespace

// Both kinds of reader keep a reference to `body`, which must outlive the result.
std::unique_ptr<util::Reader> ChunkedBodyReader(const Caller& caller, util::Reader& body) {
  const Identity& id = caller.Identity;
  bool verify;
  if (id.ContentSHA256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD" ||
      id.ContentSHA256 == "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER") {
    verify = true;
  } else if (id.ContentSHA256 == "STREAMING-UNSIGNED-PAYLOAD-TRAILER") {
    verify = false;
  } else {
    return std::make_unique<plainBody>(body);
  }
  // The verified request signature seeds the chain that chunk signatures continue.
  ChunkedReaderConfig cfg{
      verify, id.Signature, {}, credentialScope(id.Date, id.Region, id.Service), id.AmzDate};
  if (verify)
    cfg.SigningKey = cachedSigningKey(caller.SecretAccessKey, id.Date, id.Region, id.Service);
  return std::make_unique<chunkedReader>(body, std::move(cfg));
}

}  // namespace quarlo::auth
