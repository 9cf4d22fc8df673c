#include "socket_loop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace loadgen {

using Clock = std::chrono::steady_clock;

SocketLoop::SocketLoop(CURLM* multi) : multi_(multi), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

SocketLoop::~SocketLoop() { close(epoll_); }

int SocketLoop::onSocket(CURL*, curl_socket_t fd, int what, void* loop, void* socketp) {
  auto* self = static_cast<SocketLoop*>(loop);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(self->epoll_, EPOLL_CTL_DEL, fd, nullptr);
    curl_multi_assign(self->multi_, fd, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.data.fd = fd;
  if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) ev.events |= EPOLLIN;
  if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) ev.events |= EPOLLOUT;
  // socketp marks a socket already registered with epoll.
  if (socketp != nullptr) {
    epoll_ctl(self->epoll_, EPOLL_CTL_MOD, fd, &ev);
  } else {
    epoll_ctl(self->epoll_, EPOLL_CTL_ADD, fd, &ev);
    curl_multi_assign(self->multi_, fd, self);
  }
  return 0;
}

int SocketLoop::onTimer(CURLM*, long timeoutMs, void* loop) {
  auto* self = static_cast<SocketLoop*>(loop);
  self->timerArmed_ = timeoutMs >= 0;
  if (self->timerArmed_) self->timerDue_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
  return 0;
}

void SocketLoop::runOnce(int maxWaitMs) {
  int wait = maxWaitMs;
  if (timerArmed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timerDue_ - Clock::now());
    wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, maxWaitMs));
  }
  epoll_event events[64];
  int n = epoll_wait(epoll_, events, 64, wait);
  int running = 0;
  for (int i = 0; i < n; ++i) {
    int flags = 0;
    if (events[i].events & EPOLLIN) flags |= CURL_CSELECT_IN;
    if (events[i].events & EPOLLOUT) flags |= CURL_CSELECT_OUT;
    if (events[i].events & (EPOLLERR | EPOLLHUP)) flags |= CURL_CSELECT_ERR;
    curl_multi_socket_action(multi_, events[i].data.fd, flags, &running);
  }
  if (timerArmed_ && Clock::now() >= timerDue_) {
    timerArmed_ = false;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  }
}

}  // namespace loadgen
