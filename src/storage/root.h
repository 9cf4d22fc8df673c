// Confined access to a bucket directory.
//
// A `Root` holds one descriptor on the bucket directory and resolves every path
// beneath it with openat2(2) and RESOLVE_BENEATH: ".." components, absolute symbolic
// links and links whose targets lie outside the directory fail with ErrPathEscapes
// instead of reaching the outside; links that stay inside are followed. Operations on
// a final component (mkdir, rename, unlink) act on the name inside a parent that was
// itself resolved beneath the root, so they never follow a link out either.
//
// Paths are relative to the bucket directory, "/"-separated and clean (no "..", no
// empty components); "." names the directory itself. Error texts name these relative
// paths, never the host directory.
//
// Thread-safety: every method may run concurrently with every other, `close`
// included. A call holds a shared reference to the descriptor while it runs, so the
// descriptor number is never reused under it; after `close`, calls fail with ErrClosed.
// Files handed out earlier stay usable.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/file.h"
#include "util/error.h"

namespace quarlo::storage {

// A freshly created temporary file and its relative path.
struct TempFile {
  File file;
  std::string path;
};

class DirHandle;

class Root {
 public:
  // Opens the directory `dir` (a host path). Fails when the kernel lacks openat2 with
  // RESOLVE_BENEATH, with a text that says so.
  [[nodiscard]] static util::Result<File> openDir(const std::string& dir);

  // REQUIRES: `dir` came from openDir.
  explicit Root(File dir);

  // Drops this Root's reference; the descriptor closes when the last call in flight
  // ends. Returns the error of close(2) when it closes here. Idempotent.
  [[nodiscard]] util::Status close();

  // openat2 beneath the root with the given open(2) flags (O_CLOEXEC is added).
  [[nodiscard]] util::Result<File> open(std::string_view path, int flags, mode_t mode = 0) const;
  // Status of `path`, following links (inside the bucket only).
  [[nodiscard]] util::Result<struct stat> stat(std::string_view path) const;
  // Status of `path` itself: a link in the last component is not followed.
  [[nodiscard]] util::Result<struct stat> lstat(std::string_view path) const;
  // Creates `path` and its missing parents as directories. With `sync`, the parent of
  // every directory created is synced, so the new directories survive a crash.
  [[nodiscard]] util::Status mkdirAll(std::string_view path, mode_t mode, bool sync = false) const;
  // fsync(2) of the directory `dir` ("." for the root): names created, renamed or
  // removed in it are on stable storage when it returns.
  [[nodiscard]] util::Status syncDir(std::string_view dir) const;
  // Atomically renames `from` onto `to` (replacing a file at `to`).
  [[nodiscard]] util::Status rename(std::string_view from, std::string_view to) const;
  // Unlinks a file or link, or removes an empty directory.
  [[nodiscard]] util::Status remove(std::string_view path) const;
  // Removes the empty directory `path` (never a file or link).
  [[nodiscard]] util::Status removeDir(std::string_view path) const;
  // Removes `path` and everything beneath it; a missing path is success.
  [[nodiscard]] util::Status removeAll(std::string_view path) const;
  // The whole content of a file.
  [[nodiscard]] util::Result<std::string> readFile(std::string_view path) const;
  // Replaces the content of `path` by writing a temporary file beside it and renaming
  // it into place, so readers never see a partial file. With `sync`, the file and the
  // directory entry are on stable storage when it returns.
  [[nodiscard]] util::Status writeFile(std::string_view path, std::string_view data, mode_t mode,
                                       bool sync = false) const;
  // Creates `target` + ".uploading-N.tmp" exclusively (N: the time in nanoseconds
  // since the epoch, moved on while the name is taken), open for reading and writing.
  [[nodiscard]] util::Result<TempFile> createTemp(std::string_view target, mode_t mode) const;

 private:
  friend class DirHandle;
  using Handle = std::shared_ptr<File>;
  [[nodiscard]] util::Result<Handle> acquire() const;
  // Unlinks `path`: with `files` a file or link, else (or when it is one) an empty
  // directory.
  [[nodiscard]] util::Status removeEntry(std::string_view path, bool files) const;
  // fstat of `path` opened with `flags` (O_PATH, perhaps O_NOFOLLOW).
  [[nodiscard]] util::Result<struct stat> statAt(std::string_view path, int flags) const;

  std::atomic<Handle> dir_;
};

// Creates `target` + ".uploading-N.tmp" (N as in Root::createTemp) with `create`, which
// opens the relative path it is given exclusively and returns the descriptor, or -1
// with errno set; a name already taken moves N on.
[[nodiscard]] util::Result<TempFile> makeTemp(std::string_view target,
                                              const std::function<int(const std::string&)>& create);

// The error of a failed path resolution: EXDEV from openat2 becomes ErrPathEscapes.
util::Error resolveError(int err, std::string_view op, std::string_view path);

// openat2(2) with RESOLVE_BENEATH (and no magic links), retried on EAGAIN/EINTR.
// Returns the descriptor or -1 with errno set.
int openBeneath(int dirfd, const std::string& path, int flags, mode_t mode, bool noSymlinks);

}  // namespace quarlo::storage
