// Internal: the OpenSSL server context of a TLS listener.
//
// TLS 1.2 and newer, no ALPN, no client certificates; the certificate is taken from
// the CertificateSource at every handshake, so a replaced certificate is presented by
// the next one. Thread-safety: the context is shared by all handshakes of its listener.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>

#include "http/certificate.h"
#include "util/error.h"

namespace quarlo::http::detail {

struct TlsListenerContext {
  CertificateSource source;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls_server};
};

// REQUIRES: source is set.
[[nodiscard]] util::Result<std::unique_ptr<TlsListenerContext>> makeTlsContext(CertificateSource source);

}  // namespace quarlo::http::detail
