#include "storage/dir_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "storage/root.h"

namespace quarlo::storage {

util::Result<bool> scanDir(const File& dir, std::string_view path,
                           const std::function<bool(std::string_view name, bool isDir)>& visit) {
  alignas(struct dirent64) char buf[32 * 1024];
  for (;;) {
    ssize_t n = ::getdents64(dir.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error::FromErrno(errno, "readdir " + std::string(path)));
    }
    if (n == 0) return false;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return util::Fail(util::Error::FromErrno(
              errno, "lstat " + std::string(path) + "/" + std::string(name)));
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      if (!visit(name, type == DT_DIR)) return true;
    }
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
    const DirEntry& e = f.entries[f.next++];
    if (stack.size() == 1 && skipTop && skipTop(e.name)) continue;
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
      if (enterDir) enterDir(path);
      stack.push_back(Frame{std::move(*dir), std::move(*sub), 0, std::move(path)});
      continue;
    }
    auto more = visit(f.dir, e.name, path);
    if (!more) return util::Fail(more.error());
    if (!*more) break;
  }
  return {};
}

}  // namespace quarlo::storage
