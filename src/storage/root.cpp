#include "storage/root.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <vector>

#include "storage/dir_walk.h"
#include "storage/durable.h"
#include "storage/errors.h"
#include "storage/key.h"
#include "util/timefmt.h"

namespace quarlo::storage {

int openBeneath(int dirfd, const std::string& path, int flags, mode_t mode, bool noSymlinks) {
  struct open_how how = {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (noSymlinks ? RESOLVE_NO_SYMLINKS : 0);
  // EAGAIN means a concurrent rename raced the resolution; the kernel asks for a retry.
  // ESTALE comes from shared file systems (NFS, GlusterFS) when another client replaced
  // a name while it was being resolved; a fresh lookup finds the new file.
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < 64) || (errno == ESTALE && attempt < 8)) {
      continue;
    }
    return -1;
  }
}

util::Error resolveError(int err, std::string_view op, std::string_view path) {
  std::string what = std::string(op).append(" ").append(path);
  if (err == EXDEV) return util::Error::Wrap(what, ErrPathEscapes);
  return util::Error::FromErrno(err, what);
}

namespace {

// A parent directory resolved beneath the root; `fd` is the root itself for ".".
struct Parent {
  File owned;
  int fd = -1;
};

[[nodiscard]] util::Result<Parent> openParent(int rootfd, std::string_view path,
                                              std::string_view op) {
  std::string_view dir = parentDir(path);
  if (dir == ".") return Parent{File(), rootfd};
  int fd = openBeneath(rootfd, std::string(dir), O_PATH | O_DIRECTORY, 0, false);
  if (fd < 0) return util::Fail(resolveError(errno, op, path));
  Parent p{File(fd), fd};
  return p;
}

// fsync(2) of the directory `dir` beneath the root.
[[nodiscard]] util::Status syncDirAt(int rootfd, std::string_view dir) {
  int fd = dir == "." ? ::openat(rootfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : openBeneath(rootfd, std::string(dir), O_RDONLY | O_DIRECTORY, 0, false);
  if (fd < 0) return util::Fail(resolveError(errno, "open", dir));
  return syncFile(File(fd), dir);
}

[[nodiscard]] util::Status mkdirAllAt(int rootfd, std::string_view path, mode_t mode, bool sync) {
  if (path == ".") return {};
  assert(isCleanPath(path));
  int fd = openBeneath(rootfd, std::string(path), O_PATH | O_DIRECTORY, 0, false);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != ENOENT) return util::Fail(resolveError(errno, "mkdir", path));
  if (std::string_view dir = parentDir(path); dir != ".") {
    if (auto st = mkdirAllAt(rootfd, dir, mode, sync); !st) return st;
  }
  auto parent = openParent(rootfd, path, "mkdir");
  if (!parent) return util::Fail(parent.error());
  std::string name(baseName(path));
  if (::mkdirat(parent->fd, name.c_str(), mode) == 0) {
    // The new entry is durable once its parent is synced.
    return sync ? syncDirAt(rootfd, parentDir(path)) : util::Status{};
  }
  int err = errno;
  if (err == EEXIST) {
    // Made by someone else meanwhile, or a file or dangling link is in the way.
    fd = openBeneath(rootfd, std::string(path), O_PATH | O_DIRECTORY, 0, false);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    err = errno == ENOENT ? EEXIST : errno;
  }
  return util::Fail(resolveError(err, "mkdir", path));
}

}  // namespace

util::Result<File> Root::openDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return util::Fail(util::Error::FromErrno(errno, "open " + dir));
  File f(fd);
  int probe = openBeneath(fd, ".", O_PATH, 0, false);
  if (probe < 0) {
    if (errno == ENOSYS) {
      return util::Fail(util::Error(
          "the kernel does not support openat2 with RESOLVE_BENEATH (Linux 5.6 or later is "
          "required to confine buckets)"));
    }
    return util::Fail(util::Error::FromErrno(errno, "openat2 " + dir));
  }
  ::close(probe);
  return f;
}

Root::Root(File dir) : dir_(std::make_shared<File>(std::move(dir))) {}

util::Status Root::close() {
  Handle h = dir_.exchange(nullptr);
  if (!h) return {};
  // Close here only when no call is in flight; otherwise the last user's reference
  // closes it, so a call never sees its descriptor number reused.
  if (h.use_count() == 1) {
    return h->close("bucket root");
  }
  return {};
}

util::Result<Root::Handle> Root::acquire() const {
  Handle h = dir_.load();
  if (!h) return util::Fail(ErrClosed);
  return h;
}

util::Result<File> Root::open(std::string_view path, int flags, mode_t mode) const {
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  int fd = openBeneath((*h)->fd(), std::string(path), flags, mode, false);
  if (fd < 0) return util::Fail(resolveError(errno, "open", path));
  return File(fd);
}

util::Result<struct stat> Root::stat(std::string_view path) const { return statAt(path, O_PATH); }

util::Result<struct stat> Root::lstat(std::string_view path) const {
  return statAt(path, O_PATH | O_NOFOLLOW);
}

util::Result<struct stat> Root::statAt(std::string_view path, int flags) const {
  auto f = open(path, flags);
  if (!f) {
    // Name the operation as "stat", keeping the identity of the cause.
    const util::Error& e = f.error();
    if (e.errnum() != 0 && !e.Is(ErrPathEscapes)) {
      return util::Fail(util::Error::FromErrno(e.errnum(), "stat " + std::string(path)));
    }
    return util::Fail(e);
  }
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "stat " + std::string(path)));
  }
  return st;
}

util::Status Root::mkdirAll(std::string_view path, mode_t mode, bool sync) const {
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  return mkdirAllAt((*h)->fd(), path, mode, sync);
}

util::Status Root::syncDir(std::string_view dir) const {
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  return syncDirAt((*h)->fd(), dir);
}

util::Status Root::rename(std::string_view from, std::string_view to) const {
  // Invariant: both names are clean relative paths. Their parents resolve beneath the
  // root, and a last component that is never "." or ".." keeps renameat(2) inside
  // those parents, so the rename cannot leave the bucket.
  assert(isCleanPath(from) && isCleanPath(to));
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  std::string op = "rename " + std::string(from);
  auto pf = openParent((*h)->fd(), from, op);
  if (!pf) return util::Fail(pf.error());
  auto pt = openParent((*h)->fd(), to, op);
  if (!pt) return util::Fail(pt.error());
  std::string a(baseName(from)), b(baseName(to));
  if (::renameat(pf->fd, a.c_str(), pt->fd, b.c_str()) != 0) {
    return util::Fail(util::Error::FromErrno(errno, op + " " + std::string(to)));
  }
  return {};
}

util::Status Root::remove(std::string_view path) const { return removeEntry(path, true); }

util::Status Root::removeDir(std::string_view path) const { return removeEntry(path, false); }

util::Status Root::removeEntry(std::string_view path, bool files) const {
  assert(isCleanPath(path));  // as in rename: unlinkat(2) stays inside the parent
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  auto p = openParent((*h)->fd(), path, "remove");
  if (!p) return util::Fail(p.error());
  std::string name(baseName(path));
  int err = EISDIR;
  if (files) {
    if (::unlinkat(p->fd, name.c_str(), 0) == 0) return {};
    err = errno;
  }
  if (err == EISDIR) {
    if (::unlinkat(p->fd, name.c_str(), AT_REMOVEDIR) == 0) return {};
    err = errno;
  }
  return util::Fail(util::Error::FromErrno(err, "remove " + std::string(path)));
}

util::Status Root::removeAll(std::string_view path) const {
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  int fd =
      openBeneath((*h)->fd(), std::string(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, false);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno == ENOTDIR || errno == ELOOP) return remove(path);
    return util::Fail(resolveError(errno, "open", path));
  }
  File dir(fd);
  auto entries = readDir(dir, path);
  if (!entries) return util::Fail(entries.error());
  for (const DirEntry& e : *entries) {
    std::string child = std::string(path) + "/" + e.name;
    if (e.isDir) {
      if (auto st = removeAll(child); !st) return st;
    } else if (::unlinkat(dir.fd(), e.name.c_str(), 0) != 0 && errno != ENOENT) {
      return util::Fail(util::Error::FromErrno(errno, "remove " + child));
    }
  }
  if (auto st = remove(path); !st && st.error().errnum() != ENOENT) return st;
  return {};
}

util::Result<std::string> Root::readFile(std::string_view path) const {
  auto f = open(path, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  return readAll(*f, path);
}

util::Status Root::writeFile(std::string_view path, std::string_view data, mode_t mode,
                             bool sync) const {
  auto tmp = createTemp(path, mode);
  if (!tmp) return util::Fail(tmp.error());
  util::Status st = writeAll(tmp->file, data, tmp->path);
  if (st && sync) st = syncFile(tmp->file, tmp->path);
  if (st) st = tmp->file.close(tmp->path);
  if (st) st = rename(tmp->path, path);
  if (!st) {
    (void)remove(tmp->path);
    return st;
  }
  if (sync) return syncDir(parentDir(path));
  return {};
}

util::Result<TempFile> Root::createTemp(std::string_view target, mode_t mode) const {
  auto h = acquire();
  if (!h) return util::Fail(h.error());
  return makeTemp(target, [&](const std::string& name) {
    return openBeneath((*h)->fd(), name, O_RDWR | O_CREAT | O_EXCL, mode, false);
  });
}

util::Result<TempFile> makeTemp(std::string_view target,
                                const std::function<int(const std::string&)>& create) {
  long long n = util::now().time_since_epoch().count();
  for (int attempt = 0;; ++attempt, ++n) {
    std::string name = std::string(target) + ".uploading-" + std::to_string(n) + ".tmp";
    int fd = create(name);
    if (fd >= 0) {
      // Invariant: O_EXCL made this file, so no other writer has it, and its name marks
      // it as temporary, so the listing never shows it as an object.
      assert(isTempName(baseName(name)));
      return TempFile{File(fd), std::move(name)};
    }
    if (errno != EEXIST || attempt >= 1000) return util::Fail(resolveError(errno, "open", name));
  }
}

}  // namespace quarlo::storage
