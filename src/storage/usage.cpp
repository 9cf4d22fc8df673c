// Bucket::Usage and Bucket::FreeBytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/key.h"

namespace quarlo::storage {

util::Result<BucketUsage> Bucket::Usage() const {
  BucketUsage u;
  struct Frame {
    File dir;
    std::vector<DirEntry> entries;
    size_t next = 0;
    std::string path;  // relative; "" at the top
  };
  auto top = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!top) return util::Fail(top.error());
  auto entries = readDir(*top, ".");
  if (!entries) return util::Fail(entries.error());
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(*top), std::move(*entries), 0, ""});
  // Depth-first with an explicit stack: deep trees must not exhaust a request's stack.
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = f.entries[f.next++];
    if (stack.size() == 1 && isReservedDir(e.name)) continue;
    std::string path = f.path.empty() ? e.name : f.path + "/" + e.name;
    if (e.isDir) {
      auto dir = openSubdir(f.dir, e.name, path);
      if (!dir) {
        if (dir.error().errnum() == ENOENT) continue;
        return util::Fail(dir.error());
      }
      auto sub = readDir(*dir, path);
      if (!sub) {
        if (sub.error().errnum() == ENOENT) continue;
        return util::Fail(sub.error());
      }
      stack.push_back(Frame{std::move(*dir), std::move(*sub), 0, std::move(path)});
      continue;
    }
    struct stat st;
    if (::fstatat(f.dir.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while the walk ran
      return util::Fail(util::Error::FromErrno(errno, "lstat " + path));
    }
    ++u.Objects;
    u.Bytes += st.st_size;
  }
  return u;
}

util::Result<std::int64_t> Bucket::FreeBytes() const {
  struct statfs fs;
  if (::statfs(Dir.c_str(), &fs) != 0) return util::Fail(util::Error::FromErrno(errno, "statfs"));
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_bsize);
}

}  // namespace quarlo::storage
