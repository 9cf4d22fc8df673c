#include "storage/bucket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "storage/meta_record.h"
#include "storage/spool.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::storage {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kObjectMode = 0666;
constexpr mode_t kRecordMode = 0644;
constexpr size_t kHashBuffer = 1 << 20;

// mkdir -p on a host path; existing directories are fine.
[[nodiscard]] util::Status mkdirHost(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), kDirMode) == 0 || errno == EEXIST) continue;
    return util::Fail(util::Error::FromErrno(errno, "mkdir " + part));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return util::Fail(util::Error::FromErrno(errno, "stat " + dir));
  if (!S_ISDIR(st.st_mode)) return util::Fail(util::Error::FromErrno(ENOTDIR, "mkdir " + dir));
  return {};
}

ObjectInfo infoOf(std::string_view key, const struct stat& st, ObjectMeta m) {
  return ObjectInfo{std::string(key),
                    static_cast<std::int64_t>(st.st_size),
                    mtimeOf(st),
                    std::move(m.ETag),
                    std::move(m.ContentType),
                    std::move(m.UserMetadata)};
}

util::Error notFound(std::string_view key) {
  return util::Error::Wrap("stat " + std::string(key), ErrNotFound);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

util::Result<std::unique_ptr<Bucket>> OpenBucket(std::string name, std::string dir) {
  if (auto st = mkdirHost(dir); !st) {
    return util::Fail(util::Error::Wrap("creating bucket dir " + dir, st.error()));
  }
  auto root = Root::openDir(dir);
  if (!root) return util::Fail(util::Error::Wrap("opening bucket root " + dir, root.error()));
  return std::make_unique<Bucket>(std::move(name), std::move(dir), std::move(*root));
}

Bucket::Bucket(std::string name, std::string dir, File rootDir)
    : Name(std::move(name)), Dir(std::move(dir)), root(std::move(rootDir)) {}

util::Status Bucket::Close() { return root.close(); }

// ---- Metadata records

std::optional<ObjectMeta> Bucket::readMeta(const std::string& key) {
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lk(metaCacheMu);
    if (auto it = metaCache.find(key); it != metaCache.end()) return it->second;
    generation = metaGeneration;
  }
  auto data = root.readFile(metaPath(key));
  if (!data) return std::nullopt;
  auto m = decodeObjectMeta(*data);
  if (!m) return std::nullopt;
  std::lock_guard<std::mutex> lk(metaCacheMu);
  if (auto it = metaCache.find(key); it != metaCache.end()) return it->second;
  // A record written or removed meanwhile may be newer than what was read.
  if (generation == metaGeneration) metaCache.emplace(key, *m);
  return m;
}

util::Status Bucket::writeMeta(const std::string& key, const ObjectMeta& m,
                               const KeyLocks::Held& held) {
  // Invariant: the key's stripe is held, so no other writer of this key publishes
  // content between our rename and this record (see key_locks.h).
  assert(held.covers(key));
  std::string path = metaPath(key);
  if (auto st = root.mkdirAll(parentDir(path), kDirMode); !st) return st;
  if (auto st = root.writeFile(path, encodeObjectMeta(m), kRecordMode); !st) return st;
  std::lock_guard<std::mutex> lk(metaCacheMu);
  metaCache.insert_or_assign(key, m);
  ++metaGeneration;
  return {};
}

void Bucket::removeMeta(const std::string& key, const KeyLocks::Held& held) {
  assert(held.covers(key));
  (void)root.remove(metaPath(key));
  std::lock_guard<std::mutex> lk(metaCacheMu);
  metaCache.erase(key);
  ++metaGeneration;
}

util::Result<ObjectMeta> Bucket::metaFor(const std::string& key) {
  if (auto m = readMeta(key)) return *m;
  auto f = root.open(key, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  struct stat before;
  if (::fstat(f->fd(), &before) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "stat " + key));
  }
  util::Digest md5(util::Digest::Kind::MD5);
  FileReader r(*f, key);
  std::unique_ptr<char[]> buf(new char[kHashBuffer]);
  for (;;) {
    auto n = r.read(std::span<char>(buf.get(), kHashBuffer));
    if (!n) return util::Fail(n.error());
    if (*n == 0) break;
    md5.update(buf.get(), *n);
  }
  ObjectMeta m{md5.finishHex(), {}, {}};
  // Record it only if no writer published a record meanwhile and the file is still the
  // one just hashed; otherwise the record would describe content that lost a race.
  auto lk = keyLocks.lock(key);
  if (auto cur = readMeta(key)) return *cur;
  if (auto now = root.stat(key); now && sameFile(before, *now)) (void)writeMeta(key, m, lk);
  return m;
}

// ---- Objects

util::Result<ObjectInfo> Bucket::Stat(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  auto st = root.stat(*clean);
  if (!st) return util::Fail(st.error());
  if (S_ISDIR(st->st_mode)) return util::Fail(notFound(key));
  auto m = metaFor(*clean);
  return infoOf(key, *st, m ? std::move(*m) : ObjectMeta{});
}

util::Result<OpenObject> Bucket::Open(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  // O_NONBLOCK keeps a FIFO placed in the bucket from blocking the open; it has no
  // effect on regular files.
  auto f = root.open(*clean, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  struct stat st;
  if (::fstat(f->fd(), &st) != 0)
    return util::Fail(util::Error::FromErrno(errno, "stat " + *clean));
  if (S_ISDIR(st.st_mode)) return util::Fail(notFound(key));
  auto m = metaFor(*clean);
  return OpenObject{std::move(*f), infoOf(key, st, m ? std::move(*m) : ObjectMeta{})};
}

util::Result<PutResult> Bucket::Put(std::string_view key, util::Reader& body,
                                    std::string_view contentType, const MetaMap& userMetadata) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  return putCleaned(key, *clean, body, contentType, userMetadata, nullptr);
}

util::Result<PutResult> Bucket::putCleaned(std::string_view key, const std::string& clean,
                                           util::Reader& body, std::string_view contentType,
                                           const MetaMap& userMetadata, const std::string* etag) {
  if (std::string_view dir = parentDir(clean); dir != ".") {
    if (auto st = root.mkdirAll(dir, kDirMode); !st) return util::Fail(st.error());
  }
  auto tmp = root.createTemp(clean, kObjectMode);
  if (!tmp) return util::Fail(tmp.error());
  auto spooled = spool(root, std::move(*tmp), body, etag == nullptr);
  if (!spooled) return util::Fail(spooled.error());

  ObjectMeta m{etag ? *etag : util::hexEncode(spooled->md5), std::string(contentType),
               userMetadata};
  // Held from the rename to the record write: the last content published is the one
  // the record describes.
  auto lk = keyLocks.lock(clean);
  if (auto st = publish(root, *spooled, clean); !st) return util::Fail(st.error());
  if (auto st = writeMeta(clean, m, lk); !st) return util::Fail(st.error());
  auto st = root.stat(clean);
  if (!st) return util::Fail(st.error());
  return PutResult{infoOf(key, *st, std::move(m)), spooled->size};
}

util::Status Bucket::Delete(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  auto lk = keyLocks.lock(*clean);
  if (auto st = root.remove(*clean); !st && st.error().errnum() != ENOENT) return st;
  removeMeta(*clean, lk);
  return {};
}

util::Result<ObjectInfo> Bucket::Copy(std::string_view src, std::string_view dst,
                                      std::string_view contentType, const MetaMap& userMetadata,
                                      bool replace) {
  auto clean = validateKey(src);
  if (!clean) return util::Fail(clean.error());
  auto f = root.open(*clean, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  auto m = metaFor(*clean);
  ObjectMeta srcMeta = m ? std::move(*m) : ObjectMeta{};
  FileReader body(*f, *clean);
  auto put = replace ? Put(dst, body, contentType, userMetadata)
                     : Put(dst, body, srcMeta.ContentType, srcMeta.UserMetadata);
  if (!put) return util::Fail(put.error());
  return std::move(put->info);
}

util::Status Bucket::Rename(std::string_view src, std::string_view dst) {
  auto from = validateKey(src);
  if (!from) return util::Fail(from.error());
  auto to = validateKey(dst);
  if (!to) return util::Fail(to.error());
  if (std::string_view dir = parentDir(*to); dir != ".") {
    if (auto st = root.mkdirAll(dir, kDirMode); !st) return st;
  }
  auto locks = keyLocks.lockTwo(*from, *to);
  if (auto st = root.rename(*from, *to); !st) return st;
  if (*from == *to) return {};
  // The destination's old record describes the replaced object: it is overwritten by
  // the source's record or, failing that, dropped so that the moved content gets a
  // record of its own on first use.
  auto m = readMeta(*from);
  if (!m || !writeMeta(*to, *m, locks)) removeMeta(*to, locks);
  removeMeta(*from, locks);
  return {};
}

bool Bucket::Exists(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return false;
  auto st = root.stat(*clean);
  return st && !S_ISDIR(st->st_mode);
}

}  // namespace quarlo::storage
