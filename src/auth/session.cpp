#include "auth/session.h"

#include <chrono>

#include "util/random.h"

namespace quarlo::auth {

namespace {
constexpr std::chrono::seconds kPurgeInterval{60};
}  // namespace

Session SessionStore::Create(std::string_view bucket, std::string_view accessKeyID, Access access,
                             util::TimePoint now) {
  // Randomness and encoding happen before the lock is taken.
  Session s{util::randomHex(24), std::string(bucket), std::string(accessKeyID),
            util::randomHex(20), access,              now + kSessionLifetime};
  std::lock_guard lock(mu);
  if (now >= nextPurge) {
    purgeLocked(now);
    nextPurge = now + kPurgeInterval;
  }
  sessions[s.Token] = s;
  return s;
}

std::optional<Session> SessionStore::Lookup(std::string_view token, util::TimePoint now) const {
  std::optional<Session> found;
  {
    std::lock_guard lock(mu);
    if (auto it = sessions.find(std::string(token)); it != sessions.end()) found = it->second;
  }
  if (!found || now > found->Expires) return std::nullopt;
  return found;
}

void SessionStore::Purge(util::TimePoint now) {
  std::lock_guard lock(mu);
  purgeLocked(now);
}

size_t SessionStore::size() const {
  std::lock_guard lock(mu);
  return sessions.size();
}

void SessionStore::purgeLocked(util::TimePoint now) {
  std::erase_if(sessions, [now](const auto& kv) { return kv.second.Expires < now; });
}

}  // namespace quarlo::auth
