/*
 * Owns file descriptors and wraps read(2) and write(2) so that an interrupting signal is retried
 * and not reported. Moving and closing a File both go through release(), which leaves -1 behind,
 * so one descriptor is not closed twice. readAll drains a FileReader until it returns 0, the end
 * of the file.
 */
#include "storage/file.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace quarlo::storage {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

util::Status File::close(std::string_view what) {
  // Released before closing, so that the destructor cannot later close a number the kernel has
  // since given to another file.
  int fd = release();
  // Linux closes the descriptor even when close(2) fails; never retry.
  if (fd >= 0 && ::close(fd) != 0) {
    return util::Fail(util::Error::FromErrno(errno, std::string("close ").append(what)));
  }
  return {};
}

util::Result<size_t> FileReader::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(file_.fd(), buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return util::Fail(util::Error::FromErrno(errno, "read " + path_));
  }
}

util::Status writeAll(const File& file, std::string_view data, std::string_view path) {
  return writeAll(file.fd(), data, path);
}

util::Status writeAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error::FromErrno(errno, std::string("write ").append(path)));
    }
    assert(static_cast<size_t>(n) <= data.size());  // write(2) never takes more than offered
    // After a short write only the rest is offered again: if 4 of 10 bytes were taken, the next
    // round writes 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

util::Timestamp timeOf(const timespec& t) { return util::Timestamp::FromUnix(t.tv_sec, t.tv_nsec); }

util::Timestamp mtimeOf(const struct stat& st) { return timeOf(st.st_mtim); }

util::Result<std::string> readAll(const File& f, std::string_view path) {
  std::string out;
  struct stat st;
  // The size is only a hint for the reservation. The loop below reads to the end whatever it says,
  // so a failed fstat or a file that grows does no harm.
  if (::fstat(f.fd(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  FileReader r(f, std::string(path));
  char buf[16 * 1024];
  for (;;) {
    auto n = r.read(buf);
    if (!n) return util::Fail(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

}  // namespace quarlo::storage
