// ConnectionServer: accepts HTTP/1.1 connections on its listeners and serves each with
// one handler. Every listener of the process runs on one; the S3 API Server
// (s3api::Server) and the process-level Server (server::Server) sit above it.
//
// Lifecycle: construct with the handler and options, listen() on one or more
// addresses (plain or TLS), start(), and later shutdown(deadline) (graceful) and/or
// close() (immediate). The destructor closes and joins. One ConnectionServer serves
// all its listeners with one pool of threads, split among one event loop per 8 threads
// (connections are dealt to the loops in turn as they are accepted, and stay on
// theirs); each connection runs in its own coroutine, so handlers are ordinary synchronous code (a
// plain-TCP connection waiting for its next request gives its coroutine up until bytes arrive, see
// connection.h). A second ConnectionServer (e.g. the metrics listener) is simply another instance
// with its own, smaller pool.
//
// Per connection: keep-alive and HTTP/1.0, pipelined requests answered in order,
// Content-Length and chunked request bodies, "100 Continue" on the first body read,
// unread bodies drained within `maxDrainBytes` and `maxDrainTime` (else the answer is
// close-delimited, over TLS still framed, and the connection closes), 400 and
// close for malformed requests, malformed percent-escapes in the path and any body
// framing left in doubt (Content-Length with Transfer-Encoding, codings not ending in
// chunked, repeated or out-of-range lengths), 501 and close for a transfer coding
// before chunked (none is decoded), 431 beyond `maxHeaderBytes`, TCP_NODELAY. TLS
// listeners take the certificate for every handshake from their CertificateSource,
// accept TLS 1.2 and newer, offer no ALPN and ask for no client certificate; handshake
// failures are written as plain lines to standard error.
// Thread-safety: listen, start, shutdown and close may be called from any thread but
// not concurrently with one another; the handler runs concurrently on pool threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "http/certificate.h"
#include "http/handler.h"
#include "util/error.h"

namespace quarlo::http {

struct ConnectionServerOptions {
  using Duration = std::chrono::milliseconds;
  // From accept (and, on later requests, from their first byte) until the request
  // head is complete; firing closes the connection. Zero disables it. Also bounds
  // the TLS handshake.
  Duration headerTimeout = std::chrono::seconds(60);
  // Armed while a kept-alive connection waits for the first byte of its next request;
  // firing closes it. Zero disables it.
  Duration idleTimeout = std::chrono::seconds(120);
  // Armed while a body read or a response write waits; any progress re-arms it, so
  // slow but moving transfers are never cut; firing closes the connection. Zero
  // disables it.
  Duration bodyTimeout = std::chrono::seconds(300);
  // Armed for every connection that has not begun a request when a graceful shutdown
  // starts (or that is accepted from the queue as it starts): the time it is given to
  // send its first request, which is then served; firing closes it unless a request
  // has begun. Zero closes such connections at once, like idle ones.
  Duration firstRequestGrace = std::chrono::seconds(1);
  // Largest request head (request line and header fields); beyond it: 431.
  size_t maxHeaderBytes = 1 << 20;
  // An answer that comes before the request body was read keeps the connection when
  // the rest of the body is read and discarded first: up to `maxDrainBytes` of it,
  // or, from a client still waiting for "100 Continue", up to `maxAskedDrainBytes`
  // (for more, not asking and closing costs both sides less); discarding stops once
  // `maxDrainTime` has passed (checked as bytes come in; a body that stops coming is
  // ended by `bodyTimeout` like any other). Beyond these the answer is close-delimited
  // (over TLS it keeps its length) and the connection closes.
  size_t maxDrainBytes = 64 << 20;
  size_t maxAskedDrainBytes = 256 << 10;
  Duration maxDrainTime = std::chrono::seconds(10);
  // Pool threads; 0 means one per core the process may run on (its CPU affinity), at
  // least 4 (handlers block in file-system calls, which a network file system makes
  // slow).
  unsigned threads = 0;
  // Stack of each connection coroutine (guard page included); unused stacks are kept
  // for reuse, 8 per pool thread at most.
  size_t stackSize = 256 << 10;
  // Called (from a pool thread) when an accept loop fails for good; the listener is
  // then closed. Defaults to a line on standard error.
  std::function<void(const util::Error&)> onServeError;
};

// Connection counts since the ConnectionServer was constructed (for metrics).
struct ConnectionTotals {
  uint64_t accepted = 0;            // accepted on any of its listeners
  uint64_t headerTimeouts = 0;      // closed by headerTimeout (TLS handshake included)
  uint64_t idleTimeouts = 0;        // closed by idleTimeout
  uint64_t noProgressTimeouts = 0;  // closed by bodyTimeout
};

class ConnectionServer {
 public:
  // REQUIRES: handler is not null.
  explicit ConnectionServer(std::shared_ptr<Handler> handler, ConnectionServerOptions options = {});
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds and listens on "host:port": IPv6 hosts in brackets ("[::1]:9000"), an empty
  // host for all interfaces (dual stack where available), a host name resolved to its
  // first address, port 0 or an empty port for one the system chooses, or a service
  // name. With `tls` set the listener speaks TLS. Returns the bound port. Fails with
  // the resolver's or socket's error. May be called before or after start().
  [[nodiscard]] util::Result<uint16_t> listen(std::string_view address, CertificateSource tls = {});

  // Starts the pool and the accept loops; returns at once.
  [[nodiscard]] util::Status start();

  // Graceful shutdown: accepts the connections already queued on the listeners, stops
  // accepting, closes idle connections, gives those that have not begun a request
  // `firstRequestGrace` to send one, lets requests in flight finish and then closes
  // their connections. Returns when every connection is gone, or at `deadline`, when
  // it closes what is left and fails with "shutdown deadline exceeded". Later calls
  // return at once.
  [[nodiscard]] util::Status shutdown(std::chrono::steady_clock::time_point deadline);

  // Immediate stop: closes listeners and every connection, waits for the connection
  // coroutines to end, stops the pool. Safe to call more than once.
  void close();

  // Connections currently open (for tests and metrics).
  size_t connectionCount() const;
  ConnectionTotals connectionTotals() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Process set-up the server relies on: ignores SIGPIPE (writes to closed sockets then
// fail with EPIPE instead of killing the process) and raises the soft limit of open
// files to the hard limit. Call once at start-up; failures are returned, not fatal.
[[nodiscard]] util::Status prepareProcess();

}  // namespace quarlo::http
