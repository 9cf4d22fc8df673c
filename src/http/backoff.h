// Internal: the pause after an accept failure caused by exhausted resources
// (EMFILE, ENFILE, ENOBUFS, ENOMEM): 5 ms, doubling up to 1 s, reset by a success.
// Thread-safety: one per accept loop.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quarlo::http::detail {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{5};
  static constexpr std::chrono::milliseconds kMax{1000};

  // The pause to take now; the next one is twice as long (at most kMax).
  std::chrono::milliseconds next() {
    delay_ = delay_.count() == 0 ? kFirst : std::min(delay_ * 2, kMax);
    return delay_;
  }
  void reset() { delay_ = {}; }

 private:
  std::chrono::milliseconds delay_{0};
};

// True for accept errors that mean "out of descriptors or buffers, try again later".
inline bool isResourceExhaustion(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace quarlo::http::detail
