/*
 * Hands out the modification times that serve as version stamps and pushes file data towards the
 * disk. nextStamp keeps the last stamp in one process-wide atomic; write-back calls only give the
 * disk a head start and drop their result, while syncFile waits and reports failure.
 */
#include "storage/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quarlo::storage {

namespace {
std::int64_t toNanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
std::atomic<std::int64_t> lastStamp{0};
}  // namespace

timespec nextStamp() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t want = toNanos(now);
  std::int64_t last = lastStamp.load(std::memory_order_relaxed);
  for (;;) {
    // With the last stamp at 1000, a clock reading of 990 or 1000 gives 1001, and one of 1005
    // gives 1005.
    const std::int64_t next = want > last ? want : last + 1;
    // A failed exchange loads the current value into `last`, so the next round steps past the
    // other thread's stamp.
    if (lastStamp.compare_exchange_weak(last, next, std::memory_order_relaxed)) {
      return timespec{static_cast<time_t>(next / 1'000'000'000), static_cast<long>(next % 1'000'000'000)};
    }
  }
}

util::Status setStamp(const File& f, const timespec& stamp, std::string_view path) {
  const timespec times[2] = {{0, UTIME_OMIT}, stamp};
  if (::futimens(f.fd(), times) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "setting modification time of " + std::string(path)));
  }
  return {};
}

void startWriteBack(const File& f) {
  (void)::sync_file_range(f.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

util::Status syncFile(const File& f, std::string_view path) {
  while (::fsync(f.fd()) != 0) {
    if (errno != EINTR) return util::Fail(util::Error::FromErrno(errno, "fsync " + std::string(path)));
  }
  return {};
}

void WriteBehind::wrote(int fd, std::uint64_t n) {
  written_ += n;
  // Nothing starts until two windows (16 MiB) are pending. At exactly 16 MiB the first 8 MiB are
  // started, and the next start comes at 24 MiB. This test also keeps the subtraction below from
  // wrapping.
  if (!enabled_ || written_ - started_ < 2 * kWindow) return;
  // Start write-back of all but the newest window (pages still being written are left
  // alone); the kernel writes while the next blocks arrive.
  const std::uint64_t len = written_ - kWindow - started_;
  (void)::sync_file_range(fd, static_cast<off64_t>(started_), static_cast<off64_t>(len),
                          SYNC_FILE_RANGE_WRITE);
  started_ += len;
}

}  // namespace quarlo::storage
