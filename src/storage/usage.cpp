// Bucket::Usage and Bucket::FreeBytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/key.h"

namespace quarlo::storage {

util::Result<BucketUsage> Bucket::Usage(std::chrono::seconds maxAge) const {
  // The directory is opened even when a recent walk answers: a bucket whose directory
  // went away reports that at once.
  auto top = root.open(".", O_RDONLY | O_DIRECTORY);
  if (!top) return util::Fail(top.error());
  struct stat dirSt;
  if (::fstat(top->fd(), &dirSt) != 0)
    return util::Fail(util::Error::FromErrno(errno, "stat " + Dir));
  if (dirSt.st_nlink == 0) return util::Fail(util::Error::FromErrno(ENOENT, "stat " + Dir));
  std::lock_guard lk(usageMu);
  const auto now = std::chrono::steady_clock::now();
  if (lastUsage && maxAge.count() > 0 && now - lastUsage->at < maxAge) return lastUsage->usage;
  BucketUsage u;
  auto walked = walkFiles(
      std::move(*top), isReservedDir,
      [&](const File& dir, const std::string& name, const std::string& path) -> util::Result<bool> {
        struct stat st;
        if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) return true;  // removed while the walk ran
          return util::Fail(util::Error::FromErrno(errno, "lstat " + path));
        }
        ++u.Objects;
        u.Bytes += st.st_size;
        return true;
      },
      [&](const std::string& path) {
        if (hasFolderMarker(path)) ++u.Objects;  // an empty object of its own
      });
  if (!walked) return util::Fail(walked.error());
  lastUsage = UsageWalk{now, u};
  return u;
}

util::Result<std::int64_t> Bucket::FreeBytes() const {
  struct statfs fs;
  if (::statfs(Dir.c_str(), &fs) != 0) return util::Fail(util::Error::FromErrno(errno, "statfs"));
  // f_bavail leaves out blocks reserved for privileged users. Both factors are widened before
  // multiplying: 1000 blocks of 4096 bytes give 4096000.
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_bsize);
}

}  // namespace quarlo::storage
