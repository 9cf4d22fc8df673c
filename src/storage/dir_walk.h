// Reading directories for the walks (listing, usage, removal).
//
// Entries are reported as the directory holds them: a symbolic link is never followed
// and counts as a non-directory. Thread-safe for distinct directory handles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file.h"
#include "util/error.h"

namespace quarlo::storage {

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// Reads a directory's entries one at a time, asking the kernel for `chunk` bytes of
// entries per read: large for a scan of the whole directory, small for a search that
// usually ends at one of the first entries (the file system then decodes little more
// than it hands out). REQUIRES: the directory stays open while the reader is used.
class DirReader {
 public:
  static constexpr size_t WholeChunk = 32 * 1024;
  static constexpr size_t SearchChunk = 1024;

  struct Entry {
    std::string_view name;  // valid until the next call
    bool isDir = false;
  };

  // `path` (relative to the bucket) names the directory in error texts.
  DirReader(const File& dir, std::string path, size_t chunk);
  DirReader(DirReader&&) noexcept = default;
  DirReader& operator=(DirReader&&) noexcept = default;

  // The next entry except "." and "..", in directory order; nullopt at the end.
  // Entries that vanish while being typed are left out.
  [[nodiscard]] util::Result<std::optional<Entry>> next();

 private:
  int fd_;
  std::string path_;
  std::unique_ptr<char[]> buf_;
  size_t chunk_;
  size_t len_ = 0;  // bytes of entries in buf_
  size_t off_ = 0;  // the next entry's offset in buf_
};

// Calls `visit(name, isDir)` for each entry of `dir` except "." and "..", in directory
// order, until it returns false. Returns whether the scan was stopped that way. `path`
// (relative to the bucket) names the directory in error texts.
[[nodiscard]] util::Result<bool> scanDir(
    const File& dir, std::string_view path,
    const std::function<bool(std::string_view name, bool isDir)>& visit);

// All entries of `dir` except "." and "..". `path` (relative to the bucket) names the
// directory in error texts. Entries that vanish while being typed are left out.
[[nodiscard]] util::Result<std::vector<DirEntry>> readDir(const File& dir, std::string_view path);

// Opens the subdirectory `name` of `parent` for reading, refusing symbolic links.
// `path` is the subdirectory's relative path, for error texts.
[[nodiscard]] util::Result<File> openSubdir(const File& parent, std::string_view name,
                                            std::string_view path);

// Visits every entry below the directory `top` that is not a directory, depth first,
// each directory's entries in directory order, until `visit` returns false. Top-level
// entries for which `skipTop(name)` is true are left out. Directories and entries
// that vanish while the walk runs are passed over; other failures end the walk. An
// explicit stack keeps deep trees off the caller's (coroutine) stack. `enterDir`, when
// set, is called with the relative path of every directory below `top` as it is entered.
using FileVisitor = std::function<util::Result<bool>(const File& dir, const std::string& name,
                                                     const std::string& path)>;
[[nodiscard]] util::Status walkFiles(
    File top, const std::function<bool(std::string_view)>& skipTop, const FileVisitor& visit,
    const std::function<void(const std::string& path)>& enterDir = {});

}  // namespace quarlo::storage
