// Folder markers, and the collisions between a key's path and what the bucket holds.
//
// A marker "a/b/" is the directory a/b together with its record
// ".quarlo-meta/a/b/.json" (folderMetaPath): it exists while both do. The record has
// an object record's layout and is the marker's only file, so it needs no pairing of
// version stamps with another file: its own modification time is the marker's
// Last-Modified, and replacing a marker is one atomic rename of its record. A
// directory without a record is a plain folder that only gives keys their slashes.
//
// So that a record never outlives its directory, creating a marker makes the directory
// first and publishes the record after, and deleting one removes the record first and
// the directory after (only when nothing is left below it). Both run under the stripe
// of the folder's path, which a writer of an object at that same path holds as well; a
// writer that replaces an emptied parent folder (holding another stripe) is caught by
// looking at the directory again once the record is in place.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/durable.h"
#include "storage/meta_record.h"
#include "storage/modes.h"
#include "storage/spool.h"
#include "util/digest.h"

namespace quarlo::storage {

namespace {

// The body of a marker, which must be empty: its first byte fails the read with
// ErrFolderContent, so that a large body is refused before it is stored anywhere.
class EmptyBody : public util::Reader {
 public:
  explicit EmptyBody(util::Reader& body) : body_(body) {}
  util::Result<size_t> read(std::span<char> buf) override {
    auto n = body_.read(buf);
    if (n && *n > 0) return util::Fail(ErrFolderContent);
    return n;
  }

 private:
  util::Reader& body_;
};

// True when `path` is a directory itself, not a link to one.
bool isRealDir(const Root& root, std::string_view path) {
  auto st = root.lstat(path);
  return st && S_ISDIR(st->st_mode);
}

}  // namespace

std::optional<ObjectInfo> Bucket::folderMarker(const std::string& dir, std::string_view key) const {
  // The record first: most directories have none, and the listing asks of each.
  const std::string path = folderMetaPath(dir);
  auto f = root.open(path, O_RDONLY | O_NONBLOCK);
  if (!f || !isRealDir(root, dir)) return std::nullopt;
  struct stat st;
  if (::fstat(f->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Records are published by rename, so one that does not parse was not written here;
  // the marker then reads as a plain empty one.
  ObjectMeta m;
  if (auto data = readAll(*f, path)) {
    if (auto decoded = decodeObjectMeta(*data)) m = std::move(*decoded);
  }
  if (m.ETag.empty()) m.ETag = util::md5Hex("");
  return ObjectInfo{std::string(key),
                    0,
                    mtimeOf(st),
                    std::move(m.ETag),
                    std::move(m.ContentType),
                    std::move(m.UserMetadata),
                    std::move(m.Checksum)};
}

bool Bucket::hasFolderMarker(std::string_view dir) const {
  auto st = root.stat(folderMetaPath(dir));
  return st && S_ISREG(st->st_mode);
}

util::Result<PutResult> Bucket::putFolder(std::string_view key, const std::string& dir,
                                          util::Reader& body, const PutSpec& write) {
  const bool sync = options.Fsync;
  const std::string recordPath = folderMetaPath(dir);
  // The body passes the checks an object's would (digests, checksums) on its way into a
  // temporary file beside the record, which holds nothing once it passed.
  if (auto st = root.mkdirAll(parentDir(recordPath), kDirMode, sync); !st) {
    return util::Fail(st.error());
  }
  auto tmp = root.createTemp(recordPath, kRecordMode);
  if (!tmp) return util::Fail(tmp.error());
  EmptyBody empty(body);
  auto spooled =
      spool(root, std::move(*tmp), empty, write.etag == nullptr, write.checks, SpoolSync::None);
  if (!spooled) return util::Fail(spooled.error());
  (void)root.remove(spooled->tempPath);

  const ObjectMeta m = recordOf(write, *spooled);
  auto rec = prepareRecord(recordPath, m, spooled->stamp, sync);
  if (!rec) return util::Fail(rec.error());
  {
    auto lk = keyLocks.lock(dir);
    auto fail = [&](const util::Error& e) -> util::Result<PutResult> {
      (void)root.remove(rec->tempPath);
      return util::Fail(e);
    };
    if (write.condition) {
      auto current = folderMarker(dir, key);
      if (auto st = write.condition(current ? &*current : nullptr); !st) return fail(st.error());
    }
    if (auto st = makeDirs(key, dir, sync); !st) return fail(st.error());
    // A link to a directory is listed as an object of its own, so it holds no marker.
    if (!isRealDir(root, dir)) return fail(pathConflict(key, dir));
    if (auto st = root.rename(rec->tempPath, rec->path); !st) return fail(st.error());
    if (!isRealDir(root, dir)) {
      // An object written at the path of an emptied parent folder took the directory.
      (void)root.remove(rec->path);
      return util::Fail(pathConflict(key, dir));
    }
  }
  if (sync) {
    if (auto st = root.syncDir(parentDir(recordPath)); !st) return util::Fail(st.error());
  }
  ObjectInfo info{std::string(key), 0,         timeOf(spooled->stamp), m.ETag, m.ContentType,
                  m.UserMetadata,   m.Checksum};
  return PutResult{std::move(info), 0};
}

util::Status Bucket::deleteFolder(const std::string& dir) {
  const std::string recordPath = folderMetaPath(dir);
  {
    auto lk = keyLocks.lock(dir);
    if (auto st = root.remove(recordPath); !st) {
      const int e = st.error().errnum();
      if (e != ENOENT && e != ENOTDIR) return st;
    }
    // The directory goes along when nothing is left below it; objects below stay.
    if (isRealDir(root, dir)) {
      if (auto removed = removeEmptyTree(dir); !removed) return util::Fail(removed.error());
    }
  }
  if (options.Fsync) {
    for (std::string_view d : {parentDir(recordPath), parentDir(dir)}) {
      if (auto st = root.syncDir(d); !st && st.error().errnum() != ENOENT) return st;
    }
  }
  return {};
}

util::Status Bucket::renameFolder(std::string_view src, std::string_view dst,
                                  const std::string& from, const std::string& to) {
  const bool sync = options.Fsync;
  const std::string fromRecord = folderMetaPath(from), toRecord = folderMetaPath(to);
  {
    auto locks = keyLocks.lockTwo(from, to);
    if (!folderMarker(from, src))
      return util::Fail(util::Error::Wrap("stat " + std::string(src), ErrNotFound));
    if (from == to) return {};
    if (auto st = makeDirs(dst, to, sync); !st) return st;
    if (!isRealDir(root, to)) return util::Fail(pathConflict(dst, to));
    if (auto st = root.mkdirAll(parentDir(toRecord), kDirMode, sync); !st) return st;
    // The record moves whole, keeping its time: the marker is at its new key at once.
    if (auto st = root.rename(fromRecord, toRecord); !st) return st;
    if (auto removed = removeEmptyTree(from); !removed) return util::Fail(removed.error());
  }
  if (sync) {
    for (std::string_view d : {parentDir(fromRecord), parentDir(toRecord), parentDir(from)}) {
      if (auto st = root.syncDir(d); !st && st.error().errnum() != ENOENT) return st;
    }
  }
  return {};
}

util::Result<bool> Bucket::removeEmptyTree(const std::string& path) {
  // Every directory of the tree, parents before their children; a file or a marker
  // anywhere ends the search.
  std::vector<std::string> dirs{path};
  for (size_t i = 0; i < dirs.size(); ++i) {
    const std::string current = dirs[i];  // dirs grows below
    if (hasFolderMarker(current)) return false;
    auto dir = root.open(current, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!dir) {
      if (dir.error().errnum() == ENOENT) continue;
      if (dir.error().errnum() == ENOTDIR || dir.error().errnum() == ELOOP) return false;
      return util::Fail(dir.error());
    }
    bool holdsFile = false;
    auto scanned = scanDir(*dir, current, [&](std::string_view name, bool isDir) {
      if (!isDir) {
        holdsFile = true;
        return false;
      }
      dirs.push_back(current + "/" + std::string(name));
      return true;
    });
    if (!scanned) return util::Fail(scanned.error());
    if (holdsFile) return false;
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    dirCache.erase(*it);
    if (auto st = root.removeDir(*it); !st) {
      const int e = st.error().errnum();
      if (e == ENOENT) continue;
      // Something arrived meanwhile.
      if (e == ENOTEMPTY || e == EEXIST) return false;
      return util::Fail(st.error());
    }
  }
  return true;
}

util::Status Bucket::clearForObject(std::string_view key, const std::string& path) {
  if (!isRealDir(root, path)) return {};
  auto removed = removeEmptyTree(path);
  if (!removed) return util::Fail(removed.error());
  if (!*removed) return util::Fail(folderConflict(key, path));
  return {};
}

util::Error Bucket::pathConflict(std::string_view key, std::string_view dir) const {
  // The first component of the path that is not a directory.
  std::string_view blocking = dir;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    auto st = root.stat(dir.substr(0, i));
    if (!st) break;
    if (!S_ISDIR(st->st_mode)) {
      blocking = dir.substr(0, i);
      break;
    }
  }
  return util::Error::WithCause(
      fmt::format("key \"{}\" needs the folder \"{}/\", but \"{}\" is an object", key, blocking,
                  blocking),
      ErrKeyConflict);
}

util::Error Bucket::folderConflict(std::string_view key, std::string_view path) {
  return util::Error::WithCause(
      fmt::format("key \"{}\" is taken by the folder \"{}/\", which is not empty", key, path),
      ErrKeyConflict);
}

}  // namespace quarlo::storage
