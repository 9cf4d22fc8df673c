/*
 * Wraps OpenSSL's hashing: an incremental Digest, one-shot helpers, and HMAC built from plain
 * digests. The algorithms come from one function that fetches each once for the whole process. A
 * Digest takes its updates and is then finished once; another message needs a new one, whereas the
 * HMAC code restarts its per-thread context for each pass.
 */
#include "util/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "util/hex.h"

namespace quarlo::util {

// Owning the context here frees it even when the Digest constructor throws, as the ctx_ member is
// already built by then.
struct Digest::Ctx {
  EVP_MD_CTX* md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

namespace {
const EVP_MD* mdFor(Digest::Kind kind) {
  // Fetched once: EVP_MD_fetch is costly and the result is immutable.
  static EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  switch (kind) {
    case Digest::Kind::MD5:
      return md5;
    case Digest::Kind::SHA1:
      return sha1;
    case Digest::Kind::SHA256:
      break;
  }
  return sha256;
}
}  // namespace

Digest::Digest(Kind kind) : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, mdFor(kind), nullptr) != 1) {
    throw std::runtime_error("digest initialisation failed");
  }
}

// Defaulted here because destroying or moving ctx_ needs the complete Ctx type, which is defined
// above.
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t len) {
  if (len > 0) EVP_DigestUpdate(ctx_->md, data, len);
}

std::string Digest::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->md, out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string Digest::finishHex() { return hexEncode(finish()); }

std::string md5Hex(std::string_view data) {
  Digest d(Digest::Kind::MD5);
  d.update(data);
  return d.finishHex();
}

std::string sha256Hex(std::string_view data) {
  Digest d(Digest::Kind::SHA256);
  d.update(data);
  return d.finishHex();
}

Sha256Sum sha256(std::string_view data) {
  Sha256Sum out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, mdFor(Digest::Kind::SHA256), nullptr);
  return out;
}

namespace {

// RFC 2104 over a fetched digest and a per-thread context: OpenSSL 3's one-shot HMAC()
// fetches the MAC implementation on every call, which costs about as much as the
// hashing itself for the short messages of request signing. SHA-1 and SHA-256 share
// the 64-byte block. Writes the digest's size of bytes to `out`.
void hmacInto(Digest::Kind kind, std::string_view key, std::string_view data, unsigned char* out) {
  constexpr size_t kBlock = 64;
  thread_local std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                           &EVP_MD_CTX_free);
  const EVP_MD* md = mdFor(kind);
  unsigned char k[kBlock] = {};
  unsigned int n = 0;
  // A key longer than a block is replaced by its digest, any other is used as it is, and the zeros
  // in k fill up the rest. A 65-byte key with SHA-1 becomes 20 digest bytes and 44 zeros.
  if (key.size() > kBlock) {
    EVP_Digest(key.data(), key.size(), k, &n, md, nullptr);  // at most 32 bytes
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  unsigned char pad[kBlock];
  unsigned char inner[EVP_MAX_MD_SIZE];
  // The inner pass hashes the key XORed with 0x36 and then the data; the outer pass hashes the key
  // XORed with 0x5c and then the inner digest. One context serves both, since each init resets it.
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x36;
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  EVP_DigestUpdate(ctx.get(), pad, kBlock);
  EVP_DigestUpdate(ctx.get(), data.data(), data.size());
  EVP_DigestFinal_ex(ctx.get(), inner, &n);
  for (size_t i = 0; i < kBlock; ++i) pad[i] = k[i] ^ 0x5c;
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  EVP_DigestUpdate(ctx.get(), pad, kBlock);
  EVP_DigestUpdate(ctx.get(), inner, n);
  EVP_DigestFinal_ex(ctx.get(), out, &n);
  // Both buffers hold key material; a plain memset could be dropped by the compiler because
  // nothing reads them afterwards.
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);
}

}  // namespace

Sha256Sum hmacSHA256(std::string_view key, std::string_view data) {
  Sha256Sum out{};
  hmacInto(Digest::Kind::SHA256, key, data, out.data());
  return out;
}

std::string hmacSHA1(std::string_view key, std::string_view data) {
  unsigned char out[20];
  hmacInto(Digest::Kind::SHA1, key, data, out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the contents are compared in constant time; a differing length returns at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quarlo::util
