// Drives a curl multi handle through curl_multi_socket_action and epoll, so each wake-up
// touches only the connections that are ready (curl_multi_perform walks all of them).
// Belongs to one thread, like the multi handle it drives.
#pragma once

#include <curl/curl.h>

#include <chrono>

namespace loadgen {

class SocketLoop {
 public:
  // Installs its socket and timer callbacks on `multi`, which must outlive the loop.
  explicit SocketLoop(CURLM* multi);
  ~SocketLoop();
  SocketLoop(const SocketLoop&) = delete;
  SocketLoop& operator=(const SocketLoop&) = delete;

  // Waits up to `maxWaitMs` for socket events or curl's timer and lets curl act on them.
  // Finished transfers are then waiting in curl_multi_info_read.
  void runOnce(int maxWaitMs);

 private:
  static int onSocket(CURL* easy, curl_socket_t fd, int what, void* loop, void* socketp);
  static int onTimer(CURLM* multi, long timeoutMs, void* loop);

  CURLM* multi_;
  int epoll_;
  bool timerArmed_ = false;
  std::chrono::steady_clock::time_point timerDue_;
};

}  // namespace loadgen
