/*
 * Gets a directory's descriptor once, from the cache, from the root or by a fresh open, then runs
 * calls on single names relative to it. Names are checked with plainName before any system call,
 * and errors carry the bucket-relative path from pathOf. The two operations built on renameat2
 * take a flag from the caller and clear it when the file system refuses, so later calls with that
 * flag skip the attempt.
 */
#include "storage/dir_handle.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "storage/durable.h"
#include "storage/errors.h"
#include "storage/key.h"

namespace quarlo::storage {

namespace {

// One component that stays in its directory.
bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

util::Error badName(std::string_view op, std::string_view name) {
  return util::Error::FromErrno(EINVAL, std::string(op) + " " + std::string(name));
}

}  // namespace

util::Result<DirHandle> DirHandle::open(const Root& root, std::string_view path, bool readable,
                                        DirCache* cache) {
  auto h = root.acquire();
  if (!h) return util::Fail(h.error());
  DirHandle d;
  d.root_ = std::move(*h);
  d.path_ = std::string(path);
  if (cache != nullptr) {
    if (auto kept = cache->find(path)) {
      // The number is read before the move empties `kept`; `owned_` then keeps it open even if the
      // cache drops the entry.
      d.fd_ = kept->fd();
      d.owned_ = std::move(kept);
      d.cached_ = true;
      return d;
    }
    // A later caller may get this descriptor from the cache and call sync, and fsync fails with
    // EBADF on an O_PATH one.
    readable = true;
  } else if (path == "." && !readable) {
    // Borrowed, not owned: `root_` keeps it open and `owned_` stays null, so sync must not be
    // called on this handle.
    d.fd_ = d.root_->fd();
    return d;
  }
  const int flags = readable ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY;
  int fd = path == "." ? ::openat(d.root_->fd(), ".", flags | O_CLOEXEC)
                       : openBeneath(d.root_->fd(), d.path_, flags, 0, false);
  if (fd < 0) return util::Fail(resolveError(errno, "open", path));
  auto owned = std::make_shared<const File>(fd);
  if (cache != nullptr) cache->insert(path, owned);
  d.owned_ = std::move(owned);
  d.fd_ = fd;
  return d;
}

std::string DirHandle::pathOf(std::string_view name) const {
  // With `path_` "a/b", the name "c" gives "a/b/c"; in the root it gives plain "c", not "./c".
  if (path_ == ".") return std::string(name);
  return std::string(path_).append("/").append(name);
}

util::Result<TempFile> DirHandle::createTemp(std::string_view target, mode_t mode) const {
  if (!plainName(target)) return util::Fail(badName("open", pathOf(target)));
  return makeTemp(pathOf(target), [&](const std::string& path) {
    // The path handed in is relative to the bucket, but `fd_` is already the directory, so only
    // the last component is opened.
    const std::string name(baseName(path));
    // O_EXCL never follows a link at the name; O_NOFOLLOW says so once more.
    return ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  });
}

util::Result<struct stat> DirHandle::lstat(std::string_view name) const {
  if (!plainName(name)) return util::Fail(badName("stat", pathOf(name)));
  struct stat st;
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "stat " + pathOf(name)));
  }
  return st;
}

util::Status DirHandle::rename(std::string_view from, std::string_view to) const {
  std::string op = "rename " + pathOf(from);
  if (!plainName(from) || !plainName(to)) return util::Fail(badName(op, pathOf(to)));
  if (::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) != 0) {
    return util::Fail(util::Error::FromErrno(errno, op + " " + pathOf(to)));
  }
  return {};
}

util::Result<bool> DirHandle::replace(std::string_view from, std::string_view to,
                                      std::atomic<bool>* swap) const {
  if (swap != nullptr && swap->load(std::memory_order_relaxed) && plainName(from) &&
      plainName(to)) {
    // An exchange needs both entries to exist; when `to` has gone, ENOENT leaves the flag set and
    // the rename below still does the work.
    if (::renameat2(fd_, std::string(from).c_str(), fd_, std::string(to).c_str(),
                    RENAME_EXCHANGE) == 0) {
      return true;
    }
    // Not supported here (EINVAL), or the file went meanwhile (ENOENT): renamed instead.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      swap->store(false, std::memory_order_relaxed);
    }
  }
  // Names that are not plain skip the swap and end up here, where rename refuses them with EINVAL.
  if (auto st = rename(from, to); !st) return util::Fail(st.error());
  return false;
}

util::Result<bool> DirHandle::renameNew(std::string_view from, std::string_view to,
                                        std::atomic<bool>& supported) const {
  if (!plainName(from) || !plainName(to)) {
    return util::Fail(badName("rename " + pathOf(from), pathOf(to)));
  }
  if (!supported.load(std::memory_order_relaxed)) return false;
  if (::renameat2(fd_, std::string(from).c_str(), fd_, std::string(to).c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  // The name is taken: `supported` is left alone, unlike in the refusal below, which returns false
  // too.
  if (errno == EEXIST) return false;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    supported.store(false, std::memory_order_relaxed);
    return false;
  }
  return util::Fail(util::Error::FromErrno(errno, "rename " + pathOf(from) + " " + pathOf(to)));
}

util::Status DirHandle::remove(std::string_view name) const {
  if (!plainName(name)) return util::Fail(badName("remove", pathOf(name)));
  // With flags 0 unlinkat refuses a directory; removing one takes AT_REMOVEDIR.
  if (::unlinkat(fd_, std::string(name).c_str(), 0) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "remove " + pathOf(name)));
  }
  return {};
}

util::Status DirHandle::sync() const {
  // `owned_` is null in a default-constructed handle and in one that borrowed the root's
  // descriptor.
  assert(owned_ != nullptr);
  return syncFile(*owned_, path_);
}

}  // namespace quarlo::storage
