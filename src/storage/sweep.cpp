// Bucket::SweepLeftovers: removing what interrupted writes and abandoned uploads left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/key.h"

namespace quarlo::storage {

util::Result<SweepResult> Bucket::SweepLeftovers(util::TimePoint now, bool temps,
                                                 std::chrono::seconds uploadAge,
                                                 const std::function<bool()>& stop) {
  SweepResult out;
  if (temps) {
    // Every live write touches its temporary file at least every few minutes (or its
    // connection is closed), so one untouched for kStaleTempAge belongs to a write that
    // was cut off: a crash, a kill or a failed removal.
    const util::TimePoint cutoff = now - kStaleTempAge;
    auto top = root.open(".", O_RDONLY | O_DIRECTORY);
    if (!top) return util::Fail(top.error());
    auto walked = walkFiles(
        std::move(*top), nullptr,
        [&](const File& dir, const std::string& name, const std::string& path) -> util::Result<bool> {
          if (stop && stop()) return false;
          if (!isTempName(name)) return true;
          struct stat st;
          if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
              !S_ISREG(st.st_mode) || mtimeOf(st) >= cutoff) {
            return true;
          }
          if (::unlinkat(dir.fd(), name.c_str(), 0) == 0) {
            ++out.TempFilesRemoved;
            if (options.Events.RemovedTempFile) options.Events.RemovedTempFile(path);
          }
          return true;
        });
    if (!walked) return util::Fail(walked.error());
  }
  if (uploadAge.count() > 0 && !(stop && stop())) {
    auto n = sweepAbandonedUploads(now - uploadAge, stop);
    if (!n) return util::Fail(n.error());
    out.UploadsRemoved = *n;
  }
  return out;
}

}  // namespace quarlo::storage
