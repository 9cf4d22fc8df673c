// Internal: the loop that serves one accepted connection.
//
// Shape: (TLS handshake,) then per request: wait for the first byte under the idle
// deadline, read the head under the header deadline (limit -> 431, malformed -> 400
// and close), build the Request, run the handler, discard an unread body within bounds
// before the response goes out (else the response is close-delimited and the
// connection closes), finish the response (Content-Length or chunked), and go round
// again while the connection stays keep-alive. Runs inside a stackful coroutine while
// it has work; a plain-TCP connection that waits for its next request with nothing to
// read is parked: its coroutine ends (its stack goes back to the StackPool), a small
// heap object with the socket, the registration and the connection's state waits for
// readability with a plain completion handler, and a new coroutine carries on from
// there. So idle connections cost little more than their sockets. TLS connections
// keep their coroutine while they wait: the TLS engine may hold decrypted bytes the
// socket no longer shows.
// Thread-safety: one call per connection; shares only the ConnectionList.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <string>

#include "http/conn_list.h"
#include "http/connection_server.h"
#include "http/handler.h"
#include "http/stack_pool.h"
#include "http/transport.h"

namespace quarlo::http::detail {

struct ConnContext {
  Handler& handler;
  const ConnectionServerOptions& options;
  ConnectionList& conns;
  asio::io_context& io;  // the connection's event loop
  StackPool& stacks;
  std::atomic<int>& live;  // coroutines started and not yet ended
};

// Counts a coroutine as live until its last statement.
struct LiveGuard {
  std::atomic<int>& n;
  ~LiveGuard() { n.fetch_sub(1); }
};

// Runs `f(Yield)` in a new coroutine on a stack of ctx.stacks, counted in ctx.live.
template <class F>
void spawnCoroutine(ConnContext& ctx, F&& f) {
  ctx.live.fetch_add(1);
  asio::spawn(
      ctx.io, std::allocator_arg, PooledStack(ctx.stacks),
      [&live = ctx.live, f = std::forward<F>(f)](Yield y) mutable {
        LiveGuard g{live};
        f(y);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
}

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
