// Internal: the server's list of open connections, their deadlines and phases.
//
// Every wait on a socket runs under a deadline stored in the connection's ConnState;
// arming and disarming are single atomic stores, so the hot path costs no timer
// operations. A sweeper thread calls sweep() periodically and shuts down the socket
// (shutdown(2), not close) of every connection past its deadline: the pending wait
// then fails and the coroutine ends the connection, closing its own descriptor.
// Graceful shutdown uses the same mechanism on idle connections.
// Thread-safety: all members are safe for concurrent use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace quarlo::http::detail {

using SteadyClock = std::chrono::steady_clock;

enum class ConnPhase {
  Idle,    // waiting for the first byte of a request (also a fresh connection)
  Active,  // reading a request, running its handler or writing its response
};

struct ConnState {
  explicit ConnState(int fd) : fd(fd) {}
  const int fd;
  std::atomic<int64_t> deadline{0};  // steady-clock nanoseconds; 0 = none armed
  std::atomic<ConnPhase> phase{ConnPhase::Idle};
  std::atomic<bool> timedOut{false};  // the sweeper shut the socket down

  // Arms the deadline `d` from now; a zero duration disarms.
  void arm(std::chrono::nanoseconds d) {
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
  // Registers a connection; false once draining has begun (the caller closes it).
  bool add(ConnState* c);
  void remove(ConnState* c);
  size_t size() const;

  // Shuts down every connection whose deadline has passed.
  void sweep();
  // Starts draining: connections in the Idle phase with no request bytes waiting are
  // shut down now; the others
  // close themselves after their current response (see draining()).
  void drain();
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
};

}  // namespace quarlo::http::detail
