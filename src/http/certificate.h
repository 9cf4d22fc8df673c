// TLS certificates: a PEM certificate chain with its private key, and the source the
// server asks for the current one at every handshake.
//
// A Certificate is immutable once loaded; share it as shared_ptr<const Certificate>.
// The owner keeps the current one in an atomically replaced pointer and hands the
// server a CertificateSource that loads it, so a renewed certificate is presented by
// the next handshake. Thread-safety: Certificate is safe for concurrent use; a
// CertificateSource is called concurrently from many handshakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/error.h"

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace quarlo::http {

class Certificate {
 public:
  // Reads the server certificate (PEM, optionally followed by its chain) and the
  // matching private key (PEM: RSA PKCS #1, EC SEC 1, or PKCS #8 including Ed25519).
  // Fails when a file cannot be read, holds no PEM data, or the key does not match
  // the first certificate. Encrypted keys are refused (never prompts).
  [[nodiscard]] static util::Result<std::shared_ptr<const Certificate>> load(
      const std::string& certFile, const std::string& keyFile);

  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // OpenSSL handles owned by this object; valid for its lifetime.
  X509* leaf() const { return leaf_; }
  EVP_PKEY* key() const { return key_; }
  size_t chainLength() const;
  X509* chainAt(size_t i) const;
  // The end of the leaf's validity (notAfter), in seconds since the Unix epoch; 0 when
  // the certificate does not say.
  int64_t notAfter() const;

 private:
  struct Chain;
  Certificate() = default;
  X509* leaf_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::unique_ptr<Chain> chain_;
};

// Returns the certificate for the next handshake; nullptr fails the handshake.
using CertificateSource = std::function<std::shared_ptr<const Certificate>()>;

}  // namespace quarlo::http
