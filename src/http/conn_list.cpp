#include "http/conn_list.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quarlo::http::detail {

namespace {

// True when `c` is in `phase` with no request bytes waiting. The socket is checked
// before the phase: a plain connection marks itself Active before it reads a request's
// first bytes, so one whose bytes have just left the socket is seen Active.
bool silentIn(const ConnState& c, ConnPhase phase) {
  return !bytesWaiting(c.fd) && c.phase.load() == phase;
}

}  // namespace

bool ConnectionList::add(ConnState* c) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  conns_.insert(c);
  return true;
}

RegisteredConn RegisteredConn::add(ConnectionList& list, int fd) {
  auto st = std::make_unique<ConnState>(fd);
  if (!list.add(st.get())) st.reset();
  return RegisteredConn(&list, std::move(st));
}

void ConnectionList::remove(ConnState* c) {
  std::lock_guard lock(mu_);
  conns_.erase(c);
  if (conns_.empty()) emptied_.notify_all();
}

size_t ConnectionList::size() const {
  std::lock_guard lock(mu_);
  return conns_.size();
}

void ConnectionList::sweep() {
  int64_t now = SteadyClock::now().time_since_epoch().count();
  std::lock_guard lock(mu_);
  for (ConnState* c : conns_) {
    if (draining_.load() && now >= graceEnd_ && silentIn(*c, ConnPhase::Fresh)) {
      ::shutdown(c->fd, SHUT_RDWR);
      continue;
    }
    int64_t d = c->deadline.load(std::memory_order_relaxed);
    if (d != 0 && d < now) {
      auto what = static_cast<size_t>(c->guarding.load(std::memory_order_relaxed));
      if (what < kCountedDeadlines) timeouts_[what].fetch_add(1, std::memory_order_relaxed);
      c->deadline.store(0, std::memory_order_relaxed);
      // The descriptor stays open (the coroutine owns it), so this is safe while a
      // wait is pending: the wait wakes up and fails.
      ::shutdown(c->fd, SHUT_RDWR);
    }
  }
}

uint64_t ConnectionList::timeouts(Deadline what) const {
  return timeouts_[static_cast<size_t>(what)].load(std::memory_order_relaxed);
}

bool bytesWaiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

void ConnectionList::drain(std::chrono::nanoseconds grace) {
  std::lock_guard lock(mu_);
  graceEnd_ = (SteadyClock::now().time_since_epoch() + grace).count();
  draining_.store(true);
  for (ConnState* c : conns_) {
    if (silentIn(*c, ConnPhase::Idle)) ::shutdown(c->fd, SHUT_RDWR);
  }
}

void ConnectionList::shutdownAll() {
  std::lock_guard lock(mu_);
  closing_ = true;
  draining_.store(true);
  for (ConnState* c : conns_) ::shutdown(c->fd, SHUT_RDWR);
}

bool ConnectionList::waitEmpty(SteadyClock::time_point deadline) {
  std::unique_lock lock(mu_);
  return emptied_.wait_until(lock, deadline, [&] { return conns_.empty(); });
}

}  // namespace quarlo::http::detail
