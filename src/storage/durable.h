// Durability and version stamps: the primitives that make a write survive a crash
// once acknowledged, and let a reader tell which metadata record belongs to which
// version of an object.
//
// Version stamps. Every write of an object picks a stamp, a nanosecond instant that
// increases strictly within the process, and sets it as the modification time of both
// the new object file and its new metadata record before either is published. A
// record describes the object beside it when their modification times are equal; a
// record older than the object belongs to an earlier version. Records written before
// stamps existed are newer than their objects (they were written after the content);
// Bucket::lookupMeta adopts those while the object is still the file the record was
// written for.
//
// Durability. With syncing on, a file's data and inode reach stable storage before its
// name is published (fsync), and the directory that holds the new name is synced after
// the rename. Large bodies start write-back as they arrive, so that the final fsync
// has little left to do.
//
// Thread-safety: the functions are safe on any thread; a WriteBehind belongs to one
// upload.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "storage/file.h"
#include "util/error.h"

namespace quarlo::storage {

// A fresh version stamp: the real-time clock, moved on past every stamp this process
// handed out before, so that two writes never share one.
timespec nextStamp();

inline bool sameStamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
inline bool stampBefore(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Sets the modification time of an open file to `stamp` (the access time is left).
[[nodiscard]] util::Status setStamp(const File& f, const timespec& stamp, std::string_view path);

// Starts write-back of all of a file's dirty pages without waiting (sync_file_range).
void startWriteBack(const File& f);

// fsync(2): the file's data and inode are on stable storage when it returns.
[[nodiscard]] util::Status syncFile(const File& f, std::string_view path);

// Starts write-back of an upload's data as it is written, a window behind, so that the
// final fsync finds most of the data already on its way to the disk. Does nothing when
// syncing is off.
class WriteBehind {
 public:
  explicit WriteBehind(bool enabled) : enabled_(enabled) {}
  // Notes that `n` more bytes were written to `fd` at the end of what came before.
  void wrote(int fd, std::uint64_t n);

 private:
  static constexpr std::uint64_t kWindow = 8 << 20;
  bool enabled_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes whose write-back has been started
};

}  // namespace quarlo::storage
