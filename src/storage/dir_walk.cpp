/*
 * Lists directories and walks trees through open descriptors. DirReader hands out entries from a
 * buffer filled by getdents64; scanDir passes them to a callback, and readDir collects what
 * scanDir reports. walkFiles opens each subdirectory relative to its parent's descriptor with
 * openSubdir, lists it whole with readDir, and keeps handle and list on an explicit stack until
 * its entries are used up.
 */
#include "storage/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "storage/root.h"

namespace quarlo::storage {

DirReader::DirReader(const File& dir, std::string path, size_t chunk)
    : fd_(dir.fd()), path_(std::move(path)), buf_(new char[chunk]), chunk_(chunk) {}

util::Result<std::optional<DirReader::Entry>> DirReader::next() {
  for (;;) {
    // Refills only once the buffered entries are used up. At the end the two offsets stay equal,
    // so a further call asks the kernel again.
    if (off_ == len_) {
      ssize_t n = ::getdents64(fd_, buf_.get(), chunk_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::Fail(util::Error::FromErrno(errno, "readdir " + path_));
      }
      if (n == 0) return std::optional<Entry>();
      len_ = static_cast<size_t>(n);
      off_ = 0;
    }
    auto* d = reinterpret_cast<struct dirent64*>(buf_.get() + off_);
    // Moves on before the name is looked at, so that each continue below reaches the next record.
    off_ += d->d_reclen;
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return util::Fail(
            util::Error::FromErrno(errno, "lstat " + path_ + "/" + std::string(name)));
      }
      // A symbolic link ends up as DT_REG here, like everything but a directory; callers see only
      // isDir.
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    return std::optional<Entry>(Entry{name, type == DT_DIR});
  }
}

util::Result<bool> scanDir(const File& dir, std::string_view path,
                           const std::function<bool(std::string_view name, bool isDir)>& visit) {
  DirReader reader(dir, std::string(path), DirReader::WholeChunk);
  for (;;) {
    auto e = reader.next();
    if (!e) return util::Fail(e.error());
    if (!*e) return false;
    if (!visit((*e)->name, (*e)->isDir)) return true;
  }
}

util::Result<std::vector<DirEntry>> readDir(const File& dir, std::string_view path) {
  std::vector<DirEntry> out;
  auto scanned = scanDir(dir, path, [&](std::string_view name, bool isDir) {
    out.push_back(DirEntry{std::string(name), isDir});
    return true;
  });
  if (!scanned) return util::Fail(scanned.error());
  return out;
}

util::Result<File> openSubdir(const File& parent, std::string_view name, std::string_view path) {
  int fd = openBeneath(parent.fd(), std::string(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0,
                       true);
  if (fd < 0) return util::Fail(resolveError(errno, "open", path));
  return File(fd);
}

util::Status walkFiles(File top, const std::function<bool(std::string_view)>& skipTop,
                       const FileVisitor& visit,
                       const std::function<void(const std::string& path)>& enterDir) {
  struct Frame {
    File dir;
    std::vector<DirEntry> entries;
    size_t next = 0;
    std::string path;  // relative; "" at the top
  };
  auto entries = readDir(top, ".");
  if (!entries) return util::Fail(entries.error());
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(top), std::move(*entries), 0, ""});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Advanced before descending, so that the parent resumes at its next entry once the child
    // frame is popped.
    const DirEntry& e = f.entries[f.next++];
    if (stack.size() == 1 && skipTop && skipTop(e.name)) continue;
    // At the top "a" stays "a"; inside that directory "b" becomes "a/b".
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
      // Reached only after the listing succeeded, so a directory that vanished before then is not
      // announced.
      if (enterDir) enterDir(path);
      // The push may reallocate the stack and leave f and e dangling, so nothing may use them
      // after it.
      stack.push_back(Frame{std::move(*dir), std::move(*sub), 0, std::move(path)});
      continue;
    }
    auto more = visit(f.dir, e.name, path);
    if (!more) return util::Fail(more.error());
    // Stopping early returns success, just as a completed walk does.
    if (!*more) break;
  }
  return {};
}

}  // namespace quarlo::storage
