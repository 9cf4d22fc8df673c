#include "auth/session.h"

#include <array>
#include <cstdint>

#include "util/digest.h"
#include "util/hex.h"
#include "util/random.h"

namespace quarlo::auth {

namespace {

// Token layout (24 bytes, sent as 48 hex characters):
//   expiry in milliseconds since the epoch (6 bytes, big-endian) | level (1 byte) |
//   random bytes (3) | MAC (14 bytes: HMAC-SHA256, truncated)
constexpr size_t kExpiryBytes = 6;
constexpr size_t kSealedBytes = kExpiryBytes + 1 + 3;  // what the MAC covers of the token
constexpr size_t kMacBytes = 14;
constexpr size_t kTokenBytes = kSealedBytes + kMacBytes;
static_assert(kTokenBytes == 24);
constexpr size_t kSecretBytes = 20;

// Separate keys for the MAC and for the session secret, both derived from the key's
// configured secret, so that neither use can stand in for the other.
std::string derivedKey(std::string_view keySecret, std::string_view purpose) {
  const util::Sha256Sum k = util::hmacSHA256(keySecret, purpose);
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

std::string mac(std::string_view keySecret, std::string_view sealed, std::string_view bucket,
                std::string_view accessKeyID) {
  // Lengths first, so that no two (bucket, key ID) pairs give the same message.
  std::string msg(sealed);
  for (std::string_view field : {bucket, accessKeyID}) {
    const std::uint32_t n = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8) msg.push_back(static_cast<char>(n >> shift));
    msg.append(field);
  }
  const util::Sha256Sum m = util::hmacSHA256(derivedKey(keySecret, "quarlo session token"), msg);
  return std::string(reinterpret_cast<const char*>(m.data()), kMacBytes);
}

std::string sessionSecret(std::string_view keySecret, std::string_view token) {
  const util::Sha256Sum s = util::hmacSHA256(derivedKey(keySecret, "quarlo session secret"), token);
  return util::hexEncode(std::string_view(reinterpret_cast<const char*>(s.data()), kSecretBytes));
}

std::int64_t toMillis(util::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Session sessionOf(std::string token, std::string_view bucket, std::string_view accessKeyID,
                  std::string_view keySecret, Access access, std::int64_t expiryMillis) {
  std::string secret = sessionSecret(keySecret, token);
  return Session{std::move(token),
                 std::string(bucket),
                 std::string(accessKeyID),
                 std::move(secret),
                 access,
                 util::TimePoint(std::chrono::milliseconds(expiryMillis))};
}

}  // namespace

Session CreateSession(std::string_view bucket, std::string_view accessKeyID,
                      std::string_view keySecret, Access access, util::TimePoint now) {
  const std::int64_t expiry = toMillis(now + kSessionLifetime);
  std::string sealed;
  for (int shift = 8 * (kExpiryBytes - 1); shift >= 0; shift -= 8) {
    sealed.push_back(static_cast<char>(expiry >> shift));
  }
  sealed.push_back(static_cast<char>(access));
  sealed += util::randomBytes(kSealedBytes - sealed.size());
  std::string token = util::hexEncode(sealed + mac(keySecret, sealed, bucket, accessKeyID));
  return sessionOf(std::move(token), bucket, accessKeyID, keySecret, access, expiry);
}

std::optional<Session> OpenSession(std::string_view token, std::string_view bucket,
                                   std::string_view accessKeyID, std::string_view keySecret,
                                   util::TimePoint now) {
  if (token.size() != 2 * kTokenBytes) return std::nullopt;
  auto raw = util::hexDecode(token);
  if (!raw || raw->size() != kTokenBytes) return std::nullopt;
  const std::string_view bytes(*raw);
  // Tokens are handed out in lower case and named exactly so.
  if (util::hexEncode(bytes) != token) return std::nullopt;
  if (!util::constantTimeEqual(
          bytes.substr(kSealedBytes),
          mac(keySecret, bytes.substr(0, kSealedBytes), bucket, accessKeyID))) {
    return std::nullopt;
  }
  std::int64_t expiry = 0;
  for (size_t i = 0; i < kExpiryBytes; ++i) {
    expiry = (expiry << 8) | static_cast<unsigned char>(bytes[i]);
  }
  const auto level = static_cast<unsigned char>(bytes[kExpiryBytes]);
  if (level != AccessRead && level != AccessReadWrite) return std::nullopt;
  if (now > util::TimePoint(std::chrono::milliseconds(expiry))) return std::nullopt;
  return sessionOf(std::string(token), bucket, accessKeyID, keySecret, static_cast<Access>(level),
                   expiry);
}

}  // namespace quarlo::auth
