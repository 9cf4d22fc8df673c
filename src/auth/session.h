// Session tokens: the short-lived tokens that CreateSession issues and later requests
// present.
//
// A token is sealed, not stored: it carries its expiry, its level and a few random
// bytes, and a MAC over those and the bucket name and access key ID it was made for,
// keyed by that key ID's configured secret. Any process that loads the same
// configuration can therefore check a token, with no shared state: tokens work on every
// instance behind a load balancer and survive a reload and a restart. The cost is that
// a token cannot be revoked before it expires, except by changing or removing the
// secret of its key (which ends all of that key's sessions at once).
//
// Each session has a secret of its own (40 hex characters), derived from the token and
// the key's secret: CreateSession hands it out instead of the caller's long-term
// secret, and a request presenting the token is verified with it. The token holds no
// secret and the session's secret never appears in it.
//
// Pure functions over immutable inputs (the random source is thread-safe): safe on any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/access.h"
#include "util/timefmt.h"

namespace quarlo::auth {

inline constexpr std::chrono::seconds kSessionLifetime{300};

struct Session {
  std::string Token;                 // 48 lower-case hex characters (24 bytes)
  std::string Bucket;                // the bucket it was created for
  std::string AccessKeyID;           // the key ID that created it
  std::string SecretAccessKey;       // its own secret: 40 lower-case hex characters
  auth::Access Access = AccessNone;  // level granted to requests presenting the token
  util::TimePoint Expires{};         // creation time + 300 s (whole milliseconds);
                                     // valid up to and including it
};

// A new session of `accessKeyID` on `bucket` granting `access`, expiring 300 s after
// `now`, sealed with `keySecret` (the key ID's configured secret on that bucket).
[[nodiscard]] Session CreateSession(std::string_view bucket, std::string_view accessKeyID,
                                    std::string_view keySecret, Access access, util::TimePoint now);

// The session `token` names if it was sealed for `accessKeyID` on `bucket` with
// `keySecret` and `now` is not later than its expiry; nullopt otherwise (malformed,
// forged, of another bucket or key, sealed with another secret, or expired).
[[nodiscard]] std::optional<Session> OpenSession(std::string_view token, std::string_view bucket,
                                                 std::string_view accessKeyID,
                                                 std::string_view keySecret, util::TimePoint now);

}  // namespace quarlo::auth
