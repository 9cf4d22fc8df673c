/*
 * Places and removes the one-byte file locks that extend the in-process mutexes to other
 * processes, and releases what a Held or Slot still owns.
 */
#include "storage/key_locks.h"

#include <fcntl.h>

#include <cerrno>

namespace quarlo::storage {

namespace {
bool setLock(int fd, size_t byte, short type, int cmd) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(byte);
  fl.l_len = 1;
  while (::fcntl(fd, cmd, &fl) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
}  // namespace

void KeyLocks::lockByte(int fd, size_t byte) {
  if (fd >= 0) (void)setLock(fd, byte, F_WRLCK, F_OFD_SETLKW);
}

void KeyLocks::unlockByte(int fd, size_t byte) {
  if (fd >= 0) (void)setLock(fd, byte, F_UNLCK, F_OFD_SETLK);
}

KeyLocks::Held::~Held() {
  for (size_t i = 0; i < kStripes; ++i) {
    if (!stripes_.test(i)) continue;
    // The file byte goes before the mutex. In the other order, a thread using the same descriptor
    // could take both locks, and this unlock would then remove its file lock.
    unlockByte(fd_, i);
    owner_->stripes_[i].unlock();
  }
}

KeyLocks::Slot::~Slot() { unlockByte(fd_, byte_); }

}  // namespace quarlo::storage
