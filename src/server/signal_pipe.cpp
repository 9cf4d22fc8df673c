/*
 * Turns asynchronous signals into bytes that a thread can read. The handler looks up the write end
 * for its signal in a global table and writes the signal number there; wait() drains the pipe and
 * removes duplicates. A second pipe lets interrupt() wake a thread blocked in poll.
 */
#include "server/signal_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarlo::server {
namespace {

// The write end of the pipe of the SignalPipe that handles each signal, or -1.
std::atomic<int> gWriteFd[NSIG];

extern "C" void onSignal(int signo) {
  // Async-signal-safe: one atomic load and one write(2); errno is preserved.
  int saved = errno;
  if (signo > 0 && signo < NSIG) {
    int fd = gWriteFd[signo].load();
    if (fd >= 0) {
      unsigned char b = static_cast<unsigned char>(signo);
      (void)!::write(fd, &b, 1);  // a full pipe already holds a pending arrival
    }
  }
  errno = saved;
}

bool setDisposition(int signo, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(signo, &sa, nullptr) == 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

util::Result<std::unique_ptr<SignalPipe>> SignalPipe::Install(std::initializer_list<int> signals) {
  std::unique_ptr<SignalPipe> p(new SignalPipe());
  int fds[2];
  // Non-blocking matters at both ends: the handler must not hang on a full pipe, and the draining
  // read in wait() must end once the pipe is empty.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "creating signal pipe"));
  }
  p->readFd_ = fds[0];
  p->writeFd_ = fds[1];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "creating signal pipe"));
  }
  p->wakeReadFd_ = fds[0];
  p->wakeWriteFd_ = fds[1];
  for (int signo : signals) {
    // Stored before the handler goes in, so the first signal already finds its pipe.
    gWriteFd[signo].store(p->writeFd_);
    p->signals_.push_back(signo);  // the destructor undoes it, also on failure below
    if (!setDisposition(signo, &onSignal)) {
      return util::Fail(util::Error::FromErrno(errno, "installing signal handler"));
    }
  }
  return p;
}

SignalPipe::~SignalPipe() {
  // Handlers are removed before the descriptors are closed, so a later signal can't write to a
  // reused descriptor number.
  for (int signo : signals_) {
    setDisposition(signo, SIG_DFL);
    gWriteFd[signo].store(-1);
  }
  closeFd(readFd_);
  closeFd(writeFd_);
  closeFd(wakeReadFd_);
  closeFd(wakeWriteFd_);
}

std::vector<int> SignalPipe::wait() {
  for (;;) {
    if (interrupted_.load()) return {};
    std::vector<int> arrived;
    unsigned char buf[256];
    ssize_t n;
    // Three SIGHUPs and one SIGTERM waiting in the pipe come back as two entries, in order of
    // first arrival.
    while ((n = ::read(readFd_, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (std::find(arrived.begin(), arrived.end(), buf[i]) == arrived.end()) {
          arrived.push_back(buf[i]);
        }
      }
    }
    if (!arrived.empty()) return arrived;
    pollfd pfds[2] = {{readFd_, POLLIN, 0}, {wakeReadFd_, POLLIN, 0}};
    // EINTR just loops; another poll error ends the wait with an empty list, as an interrupt does.
    if (::poll(pfds, 2, -1) < 0 && errno != EINTR) return {};
  }
}

void SignalPipe::interrupt() {
  // The flag is set before the byte is written, so a woken wait() sees it. The byte is never read,
  // which keeps later polls from blocking.
  interrupted_.store(true);
  unsigned char b = 0;
  (void)!::write(wakeWriteFd_, &b, 1);
}

}  // namespace quarlo::server
