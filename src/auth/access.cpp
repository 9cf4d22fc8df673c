/*
 * Answers questions about one bucket's credentials by walking its own copy of the configured
 * entries from the front; the first suitable entry settles each question, so the order of
 * duplicates matters.
 */
#include "auth/access.h"

namespace quarlo::auth {

BucketAuth::BucketAuth(const config::Bucket& bucket)
    : Name(bucket.Name), WebAccess(bucket.WebAccess), entries(bucket.Authentication) {}

std::optional<std::string> BucketAuth::Lookup(std::string_view accessKeyID) const {
  for (const auto& e : entries) {
    // The mode test keeps a public entry's key ID, even an empty one, from matching as a signing
    // credential.
    if (e.Mode != "public" && e.AccessKeyID == accessKeyID) return e.SecretAccessKey;
  }
  return std::nullopt;
}

Access BucketAuth::AccessForKey(std::string_view accessKeyID) const {
  for (const auto& e : entries) {
    if (e.AccessKeyID != accessKeyID) continue;
    if (e.Mode == "read-only") return AccessRead;
    if (e.Mode == "read-write") return AccessReadWrite;
  }
  return AccessNone;
}

Access BucketAuth::PublicAccess() const {
  for (const auto& e : entries) {
    if (e.Mode == "public") return AccessRead;
  }
  return AccessNone;
}

bool BucketAuth::AnonymousReadAllowed() const { return WebAccess || PublicAccess() > AccessNone; }

}  // namespace quarlo::auth
