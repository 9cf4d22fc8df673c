// Striped per-key locks, shared with other processes on the same bucket directory.
//
// Writers of one key (or of one part of one upload) hold its stripe from the rename
// that publishes new content until the record describing it is written, so records
// are written in the order the contents were published and the record left behind
// always describes the surviving content. Never held while a body is copied.
//
// Several instances may serve one bucket directory (on a local disk, or on a shared
// file system such as GlusterFS, CephFS or NFSv4). So each stripe is a mutex of this
// process and, with a lock file attached, also a write lock on one byte of that file:
// an open-file-description (OFD) byte-range lock, which those file systems carry to
// every client. The mutex comes first, so threads of one process queue on it and only
// one of them at a time waits on the file. A process that dies releases its file
// locks with its descriptors.
//
// Beside the stripes the file has slots: bytes after them that callers lock for other
// cross-process sections (the multipart upload records).
//
// Thread-safety: KeyLocks is safe for concurrent use. A `Held` or `Slot` belongs to the
// thread that took it and releases its locks when destroyed there.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace quarlo::storage {

class KeyLocks {
  static constexpr size_t kStripes = 64;

 public:
  // `lockFile` returns the descriptor of the lock file (opened read-write), or -1 when
  // there is none (then the locks hold within this process only). It is called on every
  // lock and should be cheap once the file is open.
  explicit KeyLocks(std::function<int()> lockFile = {}) : lockFile_(std::move(lockFile)) {}

  // The stripes one caller holds. Whoever writes a record takes one and asserts that it
  // covers the record's key.
  class Held {
   public:
    Held(Held&& other) noexcept
        : owner_(other.owner_), stripes_(std::exchange(other.stripes_, {})), fd_(other.fd_) {}
    Held& operator=(Held&&) = delete;
    ~Held();

    // True when the stripe of `key` is among those held.
    bool covers(std::string_view key) const { return stripes_.test(index(key)); }

   private:
    friend class KeyLocks;
    Held(KeyLocks& owner, int fd) : owner_(&owner), fd_(fd) {}

    KeyLocks* owner_;
    std::bitset<kStripes> stripes_;
    int fd_;  // the lock file the stripes are also held on, or -1
  };

  // A slot of the lock file, held across processes. No in-process exclusion: the
  // caller holds a mutex of its own around it.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : fd_(std::exchange(other.fd_, -1)), byte_(other.byte_) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class KeyLocks;
    Slot(int fd, size_t byte) : fd_(fd), byte_(byte) {}
    int fd_;
    size_t byte_;
  };

  [[nodiscard]] Held lock(std::string_view key) { return lockMany(std::array{key}); }

  // Both stripes (one lock when they coincide).
  [[nodiscard]] Held lockTwo(std::string_view a, std::string_view b) {
    return lockMany(std::array{a, b});
  }

  // The stripes of all `keys`, each once, taken in ascending stripe order so that two
  // callers never wait for each other in a cycle.
  template <class Range>
  [[nodiscard]] Held lockMany(const Range& keys) {
    std::bitset<kStripes> want;
    for (std::string_view k : keys) want.set(index(k));
    Held held(*this, lockFile_ ? lockFile_() : -1);
    for (size_t i = 0; i < kStripes; ++i) {
      if (!want.test(i)) continue;
      stripes_[i].lock();
      lockByte(held.fd_, i);
      held.stripes_.set(i);
    }
    return held;
  }

  // Slot `n` of the lock file. Slots are always taken after any stripes the caller
  // holds, never before, so that no two processes wait for each other in a cycle.
  [[nodiscard]] Slot lockSlot(size_t n) {
    const int fd = lockFile_ ? lockFile_() : -1;
    lockByte(fd, kStripes + n);
    return Slot(fd, kStripes + n);
  }

 private:
  static size_t index(std::string_view key) {
    return std::hash<std::string_view>{}(key) % kStripes;
  }
  // Waits for, then takes, the write lock on one byte of `fd` (nothing when fd < 0).
  // A lock that cannot be taken for another reason than a signal is given up: the
  // stripe's mutex still holds within this process.
  static void lockByte(int fd, size_t byte);
  static void unlockByte(int fd, size_t byte);

  std::function<int()> lockFile_;
  std::array<std::mutex, kStripes> stripes_;
};

}  // namespace quarlo::storage
