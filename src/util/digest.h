// MD5, SHA-1, SHA-256, HMAC-SHA256 and HMAC-SHA1 over OpenSSL's EVP interfaces, and Hasher,
// the interface every incremental hash of an upload body implements.
// A digest object is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quarlo::util {

using Sha256Sum = std::array<std::uint8_t, 32>;
using Md5Sum = std::array<std::uint8_t, 16>;

// An incremental hash of a byte stream. REQUIRES: no update() after finish().
class Hasher {
 public:
  virtual ~Hasher() = default;
  virtual void update(const void* data, size_t len) = 0;
  // The raw value (big-endian for the CRCs).
  virtual std::string finish() = 0;
};

// Incremental hash. REQUIRES: no update() after finish().
class Digest final : public Hasher {
 public:
  enum class Kind { MD5, SHA1, SHA256 };
  explicit Digest(Kind kind);
  ~Digest() override;
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  // Hasher
  void update(const void* data, size_t len) override;
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The raw digest (16, 20 or 32 bytes).
  std::string finish() override;
  // The digest as lower-case hex.
  std::string finishHex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
Sha256Sum sha256(std::string_view data);
// HMAC-SHA256 of `data` under `key`.
Sha256Sum hmacSHA256(std::string_view key, std::string_view data);
// HMAC-SHA1 of `data` under `key`: the raw 20 bytes (Signature V2).
std::string hmacSHA1(std::string_view key, std::string_view data);

// Constant-time equality of two byte strings (false when the lengths differ).
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace quarlo::util
