// An owned file descriptor, and a Reader over one.
//
// A File is used by one thread at a time. The descriptor is closed when the File is
// destroyed unless it was released.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "util/error.h"
#include "util/reader.h"
#include "util/timefmt.h"

namespace quarlo::storage {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the returned descriptor.
  int release();
  // Closes now and reports the error of close(2). `what` names the file in the text.
  [[nodiscard]] util::Status close(std::string_view what = {});

 private:
  int fd_ = -1;
};

// Reads a file from its current offset to its end. `path` (relative to the bucket)
// names it in error texts. REQUIRES: the file outlives the reader.
class FileReader : public util::Reader {
 public:
  FileReader(const File& file, std::string path) : file_(file), path_(std::move(path)) {}
  // util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override;

 private:
  const File& file_;
  std::string path_;
};

// Writes all of `data`, retrying short writes. The error names `path`.
[[nodiscard]] util::Status writeAll(const File& file, std::string_view data, std::string_view path);
[[nodiscard]] util::Status writeAll(int fd, std::string_view data, std::string_view path);

// The whole content of a file from its current offset. The error names `path`.
[[nodiscard]] util::Result<std::string> readAll(const File& f, std::string_view path);

// A file time (UTC), exact for every time the file system can hold.
util::Timestamp timeOf(const timespec& t);
// A file's modification time from its stat record.
util::Timestamp mtimeOf(const struct stat& st);

}  // namespace quarlo::storage
