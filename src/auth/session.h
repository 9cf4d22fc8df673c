// Session and SessionStore: the short-lived session tokens that CreateSession issues
// and later requests present.
//
// Each session has a random secret of its own (40 characters): CreateSession hands
// out that secret instead of the caller's long-term one, and a request presenting
// the token is verified with it (see credentials.h).
//
// Thread-safe: Create, Lookup and Purge serialise on the store's one mutex; no other
// lock is taken while it is held. Sessions live in memory only.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/access.h"
#include "util/timefmt.h"

namespace quarlo::auth {

inline constexpr std::chrono::seconds kSessionLifetime{300};

struct Session {
  std::string Token;            // 48 lower-case hex characters (24 random bytes)
  std::string Bucket;           // the bucket it was created for
  std::string AccessKeyID;      // the key ID that created it
  std::string SecretAccessKey;  // its own secret: 40 lower-case hex characters
  auth::Access Access = AccessNone;  // level granted to requests presenting the token
  util::TimePoint Expires{};    // creation time + 300 s; valid up to and including it
};

class SessionStore {
 public:
  // A new session with fresh random token and secret, expiring at now + 300 s, stored
  // under its token. Also purges expired sessions, at most once a minute, so they do
  // not pile up. (The random source failing aborts the process: see util/random.h.)
  [[nodiscard]] Session Create(std::string_view bucket, std::string_view accessKeyID,
                               Access access, util::TimePoint now);
  // The session of `token` if it exists and `now` is not later than its Expires.
  // An expired session stays stored until Purge.
  [[nodiscard]] std::optional<Session> Lookup(std::string_view token, util::TimePoint now) const;
  // Removes every session whose Expires is earlier than `now`.
  void Purge(util::TimePoint now);
  // Number of stored sessions, expired ones included.
  [[nodiscard]] size_t size() const;

 private:
  void purgeLocked(util::TimePoint now);

  mutable std::mutex mu;
  std::unordered_map<std::string, Session> sessions;  // guarded by mu
  util::TimePoint nextPurge{};                        // guarded by mu
};

}  // namespace quarlo::auth
