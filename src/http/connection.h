// Internal: the loop that serves one accepted connection.
//
// Shape: (TLS handshake,) then per request: wait for the first byte under the idle
// deadline, read the head under the header deadline (limit -> 431, malformed -> 400
// and close), build the Request, run the handler, discard an unread body within bounds
// before the response goes out (else the response is close-delimited and the
// connection closes), finish the response (Content-Length or chunked), and go round
// again while the connection stays keep-alive. Runs inside its own stackful coroutine.
// Thread-safety: one call per connection; shares only the ConnectionList.
#pragma once

#include <string>

#include "http/conn_list.h"
#include "http/connection_server.h"
#include "http/handler.h"
#include "http/transport.h"

namespace quarlo::http::detail {

struct ConnContext {
  Handler& handler;
  const ConnectionServerOptions& options;
  ConnectionList& conns;
};

// An accepted socket and its state, registered in the ConnectionList since the accept.
// The registration ends before the socket closes (here and in serve*), so that the
// sweeper never shuts down a descriptor number that was reused meanwhile.
struct AcceptedConn {
  tcp::socket socket;
  RegisteredConn reg;  // REQUIRES: reg.state().fd is the socket's descriptor
};

// Serves the connection until it closes. Never throws, except boost::context's forced
// unwinding, which must pass.
void servePlain(AcceptedConn conn, ConnContext& ctx, Yield y);
void serveTLS(AcceptedConn conn, asio::ssl::context& tls, ConnContext& ctx, Yield y);

// "ip:port", IPv6 as "[addr]:port", IPv4-mapped IPv6 addresses shown as IPv4.
std::string formatEndpoint(const tcp::endpoint& ep);

}  // namespace quarlo::http::detail
