#include "storage/file_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace quarlo::storage {

namespace {

// One copy_file_range(2) call at most this long, so that a large copy keeps going back
// to user space (where a stop can be noticed) and a buffer copy stays small.
constexpr std::int64_t kCopyChunk = 16 << 20;
constexpr size_t kCopyBufferSize = 1 << 20;

// Whether copy_file_range(2) refused the pair of files as such (another file system,
// a kernel without it, a file system that does not implement it), so that an ordinary
// copy can do it instead.
bool kernelCopyRefused(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

[[nodiscard]] util::Result<size_t> preadSome(const File& in, std::span<char> buf, off_t offset,
                                             const std::string& path) {
  for (;;) {
    ssize_t n = ::pread(in.fd(), buf.data(), buf.size(), offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return util::Fail(util::Error::FromErrno(errno, "read " + path));
  }
}

}  // namespace

util::Result<std::uint64_t> copyFileRange(const File& in, off_t offset, std::int64_t length,
                                          int out, const std::string& path) {
  const bool toEnd = length < 0;
  std::uint64_t total = 0;
  auto wanted = [&] {
    return toEnd ? kCopyChunk : std::min(kCopyChunk, length - static_cast<std::int64_t>(total));
  };
  loff_t from = offset;
  while (toEnd || static_cast<std::int64_t>(total) < length) {
    ssize_t n = ::copy_file_range(in.fd(), &from, out, nullptr, static_cast<size_t>(wanted()), 0);
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return total;
    if (errno == EINTR) continue;
    if (total == 0 && kernelCopyRefused(errno)) break;
    return util::Fail(util::Error::FromErrno(errno, "copy " + path));
  }
  if (!toEnd && static_cast<std::int64_t>(total) == length) return total;

  auto buf = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (;;) {
    size_t size = kCopyBufferSize;
    if (!toEnd) {
      const std::int64_t left = length - static_cast<std::int64_t>(total);
      if (left == 0) return total;
      size = static_cast<size_t>(std::min<std::int64_t>(left, kCopyBufferSize));
    }
    auto n = preadSome(in, std::span<char>(buf.get(), size), from, path);
    if (!n) return util::Fail(n.error());
    if (*n == 0) return total;
    if (auto st = writeAll(out, std::string_view(buf.get(), *n), path); !st)
      return util::Fail(st.error());
    from += static_cast<loff_t>(*n);
    total += *n;
  }
}

util::Error FileRangeReader::endedEarly() const {
  return util::Error("copy " + path_ + ": the source ended before the copied range");
}

util::Result<size_t> FileRangeReader::read(std::span<char> buf) {
  if (left_ <= 0) return 0;
  const size_t want = static_cast<size_t>(std::min<std::int64_t>(left_, buf.size()));
  auto n = preadSome(file_, buf.first(want), offset_, path_);
  if (!n) return util::Fail(n.error());
  if (*n == 0) return util::Fail(endedEarly());
  offset_ += static_cast<off_t>(*n);
  left_ -= static_cast<std::int64_t>(*n);
  return *n;
}

util::Result<std::uint64_t> FileRangeReader::writeTo(int fd) {
  if (left_ <= 0) return 0;
  auto n = copyFileRange(file_, offset_, left_, fd, path_);
  if (!n) return util::Fail(n.error());
  if (static_cast<std::int64_t>(*n) != left_) return util::Fail(endedEarly());
  offset_ += static_cast<off_t>(*n);
  left_ = 0;
  return *n;
}

}  // namespace quarlo::storage
