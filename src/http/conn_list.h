// Internal: the server's list of open connections, their deadlines and phases.
//
// Every wait on a socket runs under a deadline stored in the connection's ConnState;
// arming and disarming are atomic stores, so the hot path costs no timer operations.
// A sweeper thread calls sweep() periodically and shuts down the socket (shutdown(2),
// not close) of every connection past its deadline, counting it under the deadline's
// kind: the pending wait then fails and the coroutine ends the connection, closing its
// own descriptor. Graceful shutdown uses the same mechanism on idle connections, and
// on fresh ones once their grace has passed.
// Thread-safety: all members are safe for concurrent use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace quarlo::http::detail {

using SteadyClock = std::chrono::steady_clock;

enum class ConnPhase {
  Fresh,   // accepted, no request begun yet (the TLS handshake included)
  Idle,    // kept alive after a response, waiting for the first byte of the next request
  Active,  // reading a request, running its handler or writing its response
};

// What a connection's deadline guards. The first three are the timeouts of
// ConnectionServerOptions, each counted when it closes a connection; the linger after
// a final response is not counted, since the connection was closing anyway.
enum class Deadline : uint8_t {
  Header,      // the TLS handshake and the request head (headerTimeout)
  Idle,        // a kept-alive connection waiting for its next request (idleTimeout)
  NoProgress,  // a body read or response write that moves no byte (bodyTimeout)
  Linger,      // reading what the client still sends before the close
};
inline constexpr size_t kCountedDeadlines = 3;  // Header, Idle, NoProgress

struct ConnState {
  explicit ConnState(int fd) : fd(fd) {}
  const int fd;
  std::atomic<int64_t> deadline{0};                  // steady-clock nanoseconds; 0 = none armed
  std::atomic<Deadline> guarding{Deadline::Header};  // what the armed deadline is for
  std::atomic<ConnPhase> phase{ConnPhase::Fresh};

  // Arms the deadline `d` from now for `what`; a zero duration disarms.
  void arm(Deadline what, std::chrono::nanoseconds d) {
    guarding.store(what, std::memory_order_relaxed);
    deadline.store(d.count() > 0 ? (SteadyClock::now().time_since_epoch() + d).count() : 0,
                   std::memory_order_relaxed);
  }
  void disarm() { deadline.store(0, std::memory_order_relaxed); }
};

// True when request bytes already wait in the socket's receive queue: a connection
// whose client has sent (part of) a request is not idle, even before it is read.
bool bytesWaiting(int fd);

class ConnectionList {
 public:
  // Registers a connection; false once shutdownAll() was called (the caller closes it).
  // A connection registered while draining is fresh and gets what is left of the grace.
  bool add(ConnState* c);
  void remove(ConnState* c);
  size_t size() const;

  // Shuts down every connection whose deadline has passed and counts it under the
  // deadline's kind (a re-arm racing with the sweep may be counted under its new kind).
  // While draining, also shuts down fresh connections with no request bytes waiting
  // once the grace has passed.
  void sweep();
  // Connections sweep() shut down for `what` so far. REQUIRES: `what` is counted
  // (not Linger).
  uint64_t timeouts(Deadline what) const;
  // Starts draining: connections in the Idle phase with no request bytes waiting are
  // shut down now; Fresh ones are left `grace` to send their first request (a client
  // that connected as the stop began is answered, not cut off), then sweep() shuts
  // them down unless a request has begun; the others close themselves after their
  // current response (see draining()).
  void drain(std::chrono::nanoseconds grace);
  bool draining() const { return draining_.load(); }
  // Shuts down every connection.
  void shutdownAll();
  // Waits until the list is empty or `deadline` passes; true when empty.
  bool waitEmpty(SteadyClock::time_point deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable emptied_;
  std::unordered_set<ConnState*> conns_;
  std::atomic<bool> draining_{false};
  bool closing_ = false;  // shutdownAll() was called; guarded by mu_
  int64_t graceEnd_ = 0;  // steady-clock nanoseconds; set by drain(), guarded by mu_
  std::array<std::atomic<uint64_t>, kCountedDeadlines> timeouts_{};
};

// The state of one accepted connection, registered from the moment it is accepted
// (before its coroutine starts, so that a stop beginning meanwhile sees it) until this
// guard is destroyed, whether the coroutine ran or not. Move-only.
class RegisteredConn {
 public:
  // Registers a new ConnState for `fd`; empty when the list refuses it (closing).
  static RegisteredConn add(ConnectionList& list, int fd);
  RegisteredConn(RegisteredConn&& o) noexcept = default;
  RegisteredConn& operator=(RegisteredConn&&) = delete;
  RegisteredConn(const RegisteredConn&) = delete;
  ~RegisteredConn() {
    if (st_) list_->remove(st_.get());
  }
  explicit operator bool() const { return st_ != nullptr; }
  ConnState& state() { return *st_; }

 private:
  RegisteredConn(ConnectionList* list, std::unique_ptr<ConnState> st)
      : list_(list), st_(std::move(st)) {}
  ConnectionList* list_;
  std::unique_ptr<ConnState> st_;
};

}  // namespace quarlo::http::detail
