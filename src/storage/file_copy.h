// Copying bytes from one file into another in the kernel: copy_file_range(2) where the
// file systems allow it (a reflink or server-side copy on those that offer one), read
// and write through a buffer where they do not (across file systems, on old kernels).
//
// Thread-safe for distinct descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "storage/file.h"
#include "util/error.h"
#include "util/reader.h"

namespace quarlo::storage {

// Appends `length` bytes of `in`, from `offset`, at the current offset of `out`; with
// a negative `length`, everything from `offset` to the end of `in`. The offset of `in`
// does not move. Returns the bytes copied, fewer than `length` only when `in` ended
// first. Errors name `path` (the source).
[[nodiscard]] util::Result<std::uint64_t> copyFileRange(const File& in, off_t offset,
                                                        std::int64_t length, int out,
                                                        const std::string& path);

// A body of `length` bytes of `file` from `offset`, as a copy reads it: through read()
// into a buffer, or in the kernel (writeTo). Neither moves the file's offset. A file
// that ends before `length` bytes fails the body ("... ended before the copied range").
// REQUIRES: `file` outlives the reader; one copy loop uses it.
class FileRangeReader : public util::Reader, public util::WriterTo {
 public:
  FileRangeReader(const File& file, off_t offset, std::int64_t length, std::string path)
      : file_(file), offset_(offset), left_(length), path_(std::move(path)) {}

  // util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override;
  // util::WriterTo
  [[nodiscard]] util::Result<std::uint64_t> writeTo(int fd) override;

 private:
  [[nodiscard]] util::Error endedEarly() const;

  const File& file_;
  off_t offset_;
  std::int64_t left_;
  std::string path_;
};

}  // namespace quarlo::storage
