/*
 * Builds a listener's OpenSSL server context and installs a callback that asks the certificate
 * source for a certificate in each handshake. The callback holds a raw pointer into the listener
 * context, so that object must outlive every handshake.
 */
#include "http/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace quarlo::http::detail {

namespace {

// Runs in every handshake, before the server's certificate is needed.
int selectCertificate(SSL* ssl, void* arg) {
  auto* source = static_cast<CertificateSource*>(arg);
  std::shared_ptr<const Certificate> cert = (*source)();
  if (!cert) return 0;
  if (SSL_use_certificate(ssl, cert->leaf()) != 1 || SSL_use_PrivateKey(ssl, cert->key()) != 1) {
    return 0;
  }
  // The chain belongs to the certificate just selected, so it is cleared only after that
  // selection.
  SSL_clear_chain_certs(ssl);
  for (size_t i = 0; i < cert->chainLength(); ++i) {
    if (SSL_add1_chain_cert(ssl, cert->chainAt(i)) != 1) return 0;
  }
  return 1;
}

}  // namespace

util::Result<std::unique_ptr<TlsListenerContext>> makeTlsContext(CertificateSource source) {
  auto t = std::make_unique<TlsListenerContext>();
  t->source = std::move(source);
  SSL_CTX* ctx = t->ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return util::Fail(util::Error("tls: cannot set the minimum protocol version"));
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Moving the unique_ptr to the caller leaves the pointee in place, so this address stays valid.
  SSL_CTX_set_cert_cb(ctx, selectCertificate, &t->source);
  return t;
}

}  // namespace quarlo::http::detail
