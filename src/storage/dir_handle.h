// One directory of a bucket, resolved once, for work on the names directly inside it.
//
// A write touches a few names in the same directory (its temporary file, the final
// name, their status); resolving the directory once and acting on plain names relative
// to its descriptor saves a path resolution per step. Confinement holds as with Root:
// the directory itself is resolved beneath the bucket root (RESOLVE_BENEATH), and every
// name given here is a single component, never "." or "..", so no operation leaves the
// directory: creation is exclusive and never follows a link, status does not follow
// one, and renameat(2)/unlinkat(2) act on the entry itself.
//
// Thread-safety: a DirHandle is used by one thread at a time; it keeps the bucket
// root's descriptor alive while it exists (see Root). Handles of the same cached
// directory share its descriptor.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "storage/dir_cache.h"
#include "storage/file.h"
#include "storage/root.h"
#include "util/error.h"

namespace quarlo::storage {

class DirHandle {
 public:
  DirHandle() = default;
  // Resolves the directory `path` (clean, relative; "." for the root). With `readable`
  // it is opened for reading, so that sync() works; otherwise as O_PATH. With `cache`,
  // a descriptor kept there is taken instead, and one opened here is kept there; both
  // are opened for reading.
  [[nodiscard]] static util::Result<DirHandle> open(const Root& root, std::string_view path,
                                                    bool readable, DirCache* cache = nullptr);

  // Whether the descriptor came from the cache, opened by an earlier call: the
  // directory may be gone since (see DirCache).
  bool cached() const { return cached_; }

  // The directory's path relative to the bucket.
  const std::string& path() const { return path_; }
  // The relative path of `name` inside this directory.
  std::string pathOf(std::string_view name) const;

  // Creates `target` + ".uploading-N.tmp" exclusively in this directory (as
  // Root::createTemp); the returned path is relative to the bucket.
  [[nodiscard]] util::Result<TempFile> createTemp(std::string_view target, mode_t mode) const;
  // Status of the entry `name` itself (a link is not followed).
  [[nodiscard]] util::Result<struct stat> lstat(std::string_view name) const;
  // Atomically renames `from` onto `to`, both in this directory.
  [[nodiscard]] util::Status rename(std::string_view from, std::string_view to) const;
  // Renames `from` onto `to`. With `swap` set (the caller saw a file at `to`, and the
  // file system has not refused a swap before) the two entries are exchanged instead, in
  // one atomic step as well, leaving the replaced file at `from` for the caller to
  // unlink later: returns true then. Replacing a file by rename makes ext4 write back
  // the new file and free the old one's blocks (discards included) inside the call, in
  // the directory's lock; after a swap the old file goes when the caller chooses. A file
  // system that cannot swap clears `*swap`, and the plain rename is done. Without
  // `swap` (null), a plain rename.
  [[nodiscard]] util::Result<bool> replace(std::string_view from, std::string_view to,
                                           std::atomic<bool>* swap) const;
  // Renames `from` to `to` only while nothing stands at `to` (RENAME_NOREPLACE):
  // returns false, renaming nothing, when something does. A file system that cannot
  // tell clears `supported` and also gets false; with `supported` clear, nothing is
  // tried.
  [[nodiscard]] util::Result<bool> renameNew(std::string_view from, std::string_view to,
                                             std::atomic<bool>& supported) const;
  // Unlinks the file or link `name`.
  [[nodiscard]] util::Status remove(std::string_view name) const;
  // fsync(2) of the directory. REQUIRES: opened `readable`.
  [[nodiscard]] util::Status sync() const;

 private:
  std::shared_ptr<File> root_;  // keeps the root's descriptor open while fd_ may be it
  std::shared_ptr<const File> owned_;  // the directory's own descriptor, when not the root's
  int fd_ = -1;
  bool cached_ = false;
  std::string path_;
};

}  // namespace quarlo::storage
