#include "storage/bucket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>

#include "storage/durable.h"
#include "storage/etag.h"
#include "storage/file_copy.h"
#include "storage/meta_record.h"
#include "storage/modes.h"
#include "storage/spool.h"
#include "util/base64.h"
#include "util/checksum.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::storage {

namespace {

constexpr mode_t kObjectMode = 0666;
constexpr size_t kHashBuffer = 1 << 20;
// The lock file of key_locks.h. In the multipart staging directory, whose other entries
// are all upload IDs (32 hex digits), so no upload and no key can ever take its name.
const std::string lockFilePath = std::string(multipartDir) + "/locks";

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
                    std::move(m.UserMetadata),
                    std::move(m.Checksum),
                    std::move(m.Headers)};
}

util::Error notFound(std::string_view key) {
  return util::Error::Wrap("stat " + std::string(key), ErrNotFound);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         sameStamp(a.st_mtim, b.st_mtim);
}

// Internal to this file: metaFor found the object replaced by a newer version while it
// read the record; the caller looks again.
const util::Error& errReplaced() {
  static const util::Error e = util::Error::Sentinel("object replaced while its record was read");
  return e;
}

// How often Stat and Open look again when the object was replaced while they read its
// record; after that they describe the version they hold from its content.
constexpr int kReadAttempts = 3;

// An object's file opened for reading, with its status.
struct OpenedFile {
  File file;
  struct stat st;
};

// Opens the object at `clean` (the cleaned `key`) for reading; not found when a
// directory stands there. O_NONBLOCK keeps a FIFO placed in the bucket from blocking
// the open; it has no effect on regular files.
[[nodiscard]] util::Result<OpenedFile> openObjectFile(const Root& root, const std::string& clean,
                                                      std::string_view key) {
  auto f = root.open(clean, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  OpenedFile o{std::move(*f), {}};
  if (::fstat(o.file.fd(), &o.st) != 0)
    return util::Fail(util::Error::FromErrno(errno, "stat " + clean));
  if (S_ISDIR(o.st.st_mode)) return util::Fail(notFound(key));
  return o;
}

// MD5 of a whole file as 32 hex digits, read with pread(2) so that the descriptor's
// offset stays where it is.
[[nodiscard]] util::Result<std::string> hashFile(const File& f, std::string_view path) {
  util::Digest md5(util::Digest::Kind::MD5);
  auto buf = std::make_unique_for_overwrite<char[]>(kHashBuffer);
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(f.fd(), buf.get(), kHashBuffer, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::Error::FromErrno(errno, "read " + std::string(path)));
    }
    if (n == 0) return md5.finishHex();
    md5.update(buf.get(), static_cast<size_t>(n));
    off += n;
  }
}

}  // namespace

util::Result<std::unique_ptr<Bucket>> OpenBucket(std::string name, std::string dir,
                                                 BucketOptions options) {
  if (auto st = mkdirHost(dir); !st) {
    return util::Fail(util::Error::Wrap("creating bucket dir " + dir, st.error()));
  }
  auto root = Root::openDir(dir);
  if (!root) return util::Fail(util::Error::Wrap("opening bucket root " + dir, root.error()));
  return std::make_unique<Bucket>(std::move(name), std::move(dir), std::move(*root),
                                  std::move(options));
}

Bucket::Bucket(std::string name, std::string dir, File rootDir, BucketOptions opts)
    : Name(std::move(name)),
      Dir(std::move(dir)),
      options(std::move(opts)),
      root(std::move(rootDir)),
      metaCache(options.Cache ? options.Cache : MetaCache::Process()),
      cacheOwner(metaCache->NewOwner()) {
  swapReplaces.store(!options.Fsync, std::memory_order_relaxed);
}

Bucket::~Bucket() { metaCache->DropOwner(cacheOwner); }

// The lock file stays open until the Bucket is destroyed: closing it would release the
// locks that operations still running hold through it.
util::Status Bucket::Close() {
  dirCache.clear();
  return root.close();
}

int Bucket::sharedLockFile() {
  if (int fd = lockFileFd.load(std::memory_order_acquire); fd >= 0) return fd;
  std::lock_guard lk(lockFileMu);
  if (lockFile.valid()) return lockFile.fd();
  if (!root.mkdirAll(multipartDir, kDirMode, false)) return -1;
  auto f = root.open(lockFilePath, O_RDWR | O_CREAT | O_NOFOLLOW, kRecordMode);
  if (!f) return -1;
  lockFile = std::move(*f);
  lockFileFd.store(lockFile.fd(), std::memory_order_release);
  return lockFile.fd();
}

// ---- Metadata records

Bucket::RecordLookup Bucket::lookupMeta(const std::string& key, const struct stat& obj,
                                        const KeyLocks::Held* held) {
  std::uint64_t generation;
  if (auto cached = metaCache->Find(cacheOwner, key, obj.st_mtim, &generation)) {
    return {RecordState::Describes, std::move(*cached)};
  }
  auto f = root.open(metaPath(key), O_RDONLY | O_NONBLOCK);
  if (!f) return {f.error().errnum() == ENOENT ? RecordState::Missing : RecordState::Unusable, {}};
  struct stat rec;
  if (::fstat(f->fd(), &rec) != 0) return {RecordState::Unusable, {}};
  auto data = readAll(*f, metaPath(key));
  if (!data) return {RecordState::Unusable, {}};
  auto m = decodeObjectMeta(*data);
  if (!m) return {RecordState::Unusable, {}};

  if (stampBefore(rec.st_mtim, obj.st_mtim)) return {RecordState::Stale, {}};
  if (!sameStamp(rec.st_mtim, obj.st_mtim)) {
    // Newer than the object: either a record written before version stamps existed
    // (after its content, so later), or the record of a newer version that replaced the
    // object this caller holds. Once every write has published both its object and its
    // record, each object sits beside a record of its own stamp; so if the caller's
    // object and this record are still the ones at the key then, the record was
    // written for the object: adopt it by giving it the object's stamp.
    auto now = root.stat(key);
    if (!now || !sameFile(obj, *now)) return {RecordState::Replaced, {}};
    // Checked again with no writer of this process between publishing an object and
    // its record: writers that finish out of stamp order can briefly pair an object
    // with the newer record of a write that published before it.
    std::optional<KeyLocks::Held> lk;
    if (held == nullptr) lk.emplace(keyLocks.lock(key));
    now = root.stat(key);
    auto recNow = root.stat(metaPath(key));
    if (!now || !sameFile(obj, *now) || !recNow || !sameFile(rec, *recNow)) {
      return {RecordState::Replaced, {}};
    }
    if (!setStamp(*f, obj.st_mtim, metaPath(key))) return {RecordState::Describes, std::move(*m)};
  }
  // Not cached when a record was written or removed meanwhile: it may be newer.
  metaCache->InsertRead(cacheOwner, key, *m, obj.st_mtim, generation);
  return {RecordState::Describes, std::move(*m)};
}

util::Result<Bucket::RecordFile> Bucket::prepareRecord(const std::string& path, const ObjectMeta& m,
                                                       const timespec& stamp, bool sync) {
  auto placed = tempIn({}, parentDir(path), baseName(path), kRecordMode, sync);
  if (!placed) return util::Fail(placed.error());
  TempFile& tmp = placed->temp;
  RecordFile out{std::move(tmp.path), path, std::move(placed->dir)};
  util::Status st = writeAll(tmp.file, encodeObjectMeta(m), out.tempPath);
  if (st) st = setStamp(tmp.file, stamp, out.tempPath);
  if (st && sync) st = syncFile(tmp.file, out.tempPath);
  util::Status closed = tmp.file.close(out.tempPath);
  if (st && !closed) st = closed;
  if (!st) {
    (void)out.dir.remove(baseName(out.tempPath));
    return util::Fail(st.error());
  }
  return out;
}

util::Status Bucket::publishRecord(const std::string& key, const RecordFile& rec,
                                   const ObjectMeta& m, const timespec& stamp,
                                   const KeyLocks::Held& held, bool* swapped) {
  // Invariant: the key's stripe is held, so no other writer of this key publishes
  // between our object and this record (see key_locks.h).
  assert(held.covers(key));
  auto replaced = rec.dir.replace(baseName(rec.tempPath), baseName(rec.path),
                                  swapped != nullptr ? &swapReplaces : nullptr);
  if (!replaced) {
    (void)rec.dir.remove(baseName(rec.tempPath));
    return util::Fail(replaced.error());
  }
  if (swapped != nullptr) *swapped = *replaced;
  metaCache->Put(cacheOwner, key, m, stamp);
  return {};
}

util::Status Bucket::dropRecord(const std::string& key, const KeyLocks::Held& held) {
  assert(held.covers(key));
  util::Status removed = root.remove(metaPath(key));
  metaCache->Erase(cacheOwner, key);
  if (!removed && removed.error().errnum() == ENOENT) return {};
  return removed;
}

std::optional<timespec> Bucket::stampOf(const DirHandle& dir, std::string_view name,
                                        const struct stat& st) {
  if (!S_ISLNK(st.st_mode)) return st.st_mtim;
  auto target = root.stat(dir.pathOf(name));
  if (!target) return std::nullopt;
  return target->st_mtim;
}

util::Status Bucket::stampAbove(timespec& stamp, const timespec& floor,
                                std::initializer_list<std::string_view> files) {
  // Stamps are taken before the stripe, so a writer that finished first may have
  // published a later one; and a clock set back since the key was written hands out
  // earlier ones. Either way the new version takes a stamp above what is there, so
  // that a record is never newer than an object published after it.
  if (stampBefore(floor, stamp)) return {};
  stamp = floor;
  if (++stamp.tv_nsec == 1'000'000'000) {
    stamp.tv_nsec = 0;
    ++stamp.tv_sec;
  }
  for (std::string_view path : files) {
    auto f = root.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!f) return util::Fail(f.error());
    if (auto st = setStamp(*f, stamp, path); !st) return st;
  }
  return {};
}

util::Result<ObjectMeta> Bucket::metaFor(const std::string& key, const struct stat& obj,
                                         const File* open) {
  auto r = lookupMeta(key, obj);
  if (r.state == RecordState::Stale) {
    // A writer in this process publishes the object and then its record under the
    // key's stripe: waiting for the stripe waits out that gap.
    { auto wait = keyLocks.lock(key); }
    r = lookupMeta(key, obj);
  }
  if (r.state == RecordState::Describes) return std::move(r.meta);
  if (r.state == RecordState::Replaced && open == nullptr) return util::Fail(errReplaced());

  // Describe the version the caller holds from its own content.
  File own;
  if (open == nullptr) {
    auto f = root.open(key, O_RDONLY | O_NONBLOCK);
    if (!f) return util::Fail(f.error());
    struct stat st;
    if (::fstat(f->fd(), &st) != 0 || !sameFile(obj, st)) return util::Fail(errReplaced());
    own = std::move(*f);
    open = &own;
  }
  auto etag = hashFile(*open, key);
  if (!etag) return util::Fail(etag.error());
  ObjectMeta m{std::move(*etag), {}, {}, {}};
  if (r.state == RecordState::Stale || r.state == RecordState::Unusable) {
    if (options.Events.StaleRecord) options.Events.StaleRecord(key);
  }
  // Record it, stamped like the object, only if the object is still this version and
  // no writer published a record for it meanwhile.
  auto lk = keyLocks.lock(key);
  auto again = lookupMeta(key, obj, &lk);
  if (again.state == RecordState::Describes) return std::move(again.meta);
  auto now = root.stat(key);
  if (!now || !sameFile(obj, *now)) return m;
  if (auto rec = prepareRecord(metaPath(key), m, obj.st_mtim, false)) {
    (void)publishRecord(key, *rec, m, obj.st_mtim, lk);
  }
  return m;
}

// ---- Objects

util::Result<ObjectInfo> Bucket::Stat(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  if (isFolderKey(key)) {
    auto marker = folderMarker(*clean, key);
    if (!marker) return util::Fail(notFound(key));
    return std::move(*marker);
  }
  for (int attempt = 1;; ++attempt) {
    auto st = root.stat(*clean);
    if (!st) return util::Fail(st.error());
    if (S_ISDIR(st->st_mode)) return util::Fail(notFound(key));
    auto m = metaFor(*clean, *st, nullptr);
    if (m) return infoOf(key, *st, std::move(*m));
    // The content could not be described: the metadata fields stay empty.
    if (!m.error().Is(errReplaced())) return infoOf(key, *st, ObjectMeta{});
    if (attempt == kReadAttempts) {
      // Replaced on every look: Open describes the version it holds.
      auto o = Open(key);
      if (!o) return util::Fail(o.error());
      return std::move(o->info);
    }
  }
}

util::Result<OpenObject> Bucket::Open(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  if (isFolderKey(key)) {
    auto marker = folderMarker(*clean, key);
    if (!marker) return util::Fail(notFound(key));
    return OpenObject{File(), std::move(*marker)};
  }
  for (int attempt = 1;; ++attempt) {
    auto o = openObjectFile(root, *clean, key);
    if (!o) return util::Fail(o.error());
    // On the last attempt the version held is described from its own content.
    auto m = metaFor(*clean, o->st, attempt == kReadAttempts ? &o->file : nullptr);
    if (!m && m.error().Is(errReplaced())) continue;
    return OpenObject{std::move(o->file), infoOf(key, o->st, m ? std::move(*m) : ObjectMeta{})};
  }
}

util::Result<PutResult> Bucket::Put(std::string_view key, util::Reader& body,
                                    std::string_view contentType, const MetaMap& userMetadata,
                                    const UploadChecks& checks, const WriteCondition& condition,
                                    const StandardHeaders& headers) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  return putCleaned(key, *clean, body,
                    {contentType, userMetadata, nullptr, {}, checks, condition, headers});
}

util::Result<std::optional<ObjectInfo>> Bucket::currentObject(const std::string& key,
                                                              const KeyLocks::Held& held) {
  assert(held.covers(key));
  auto st = root.stat(key);
  if (!st) {
    if (st.error().errnum() == ENOENT || st.error().errnum() == ENOTDIR) return std::nullopt;
    return util::Fail(st.error());
  }
  if (S_ISDIR(st->st_mode)) return std::nullopt;
  auto r = lookupMeta(key, *st, &held);
  if (r.state == RecordState::Describes) return infoOf(key, *st, std::move(r.meta));
  // No record describes it (a file placed by hand): its ETag from its content. No
  // writer of this process can replace it while the stripe is held.
  auto f = root.open(key, O_RDONLY | O_NONBLOCK);
  if (!f) return util::Fail(f.error());
  auto etag = hashFile(*f, key);
  if (!etag) return util::Fail(etag.error());
  return infoOf(key, *st, ObjectMeta{std::move(*etag), {}, {}, {}});
}

ObjectMeta Bucket::recordOf(const PutSpec& write, const Spooled& spooled) {
  ObjectMeta m{write.etag ? *write.etag : util::hexEncode(spooled.digests.md5),
               std::string(write.contentType), write.userMetadata, write.checksum, write.headers};
  if (write.checks.checksum) {
    m.Checksum = {std::string(util::checksumName(*write.checks.checksum)), "FULL_OBJECT",
                  util::base64Encode(spooled.digests.checksum)};
  }
  return m;
}

util::Status Bucket::makeDirs(std::string_view key, std::string_view dir, bool sync) {
  auto st = root.mkdirAll(dir, kDirMode, sync);
  // A file (or a dangling link) stands where a directory is needed.
  if (!st && (st.error().errnum() == ENOTDIR || st.error().errnum() == EEXIST)) {
    return util::Fail(pathConflict(key, dir));
  }
  return st;
}

util::Result<Bucket::PlacedTemp> Bucket::tempIn(std::string_view key, std::string_view dir,
                                                std::string_view target, mode_t mode, bool sync) {
  for (int attempt = 1;;) {
    auto d = DirHandle::open(root, dir, sync, &dirCache);
    if (!d) {
      // Missing, or something else in the way: made (which names what is in the way).
      auto made = key.empty() ? root.mkdirAll(dir, kDirMode, sync) : makeDirs(key, dir, sync);
      if (!made) return util::Fail(made.error());
      d = DirHandle::open(root, dir, sync, &dirCache);
      if (!d) return util::Fail(d.error());
    }
    auto tmp = d->createTemp(target, mode);
    if (tmp) return PlacedTemp{std::move(*d), std::move(*tmp)};
    const int e = tmp.error().errnum();
    if (d->cached() && (e == ENOENT || e == ESTALE)) {
      // The directory kept open went since it was last written to: resolved again.
      dirCache.erase(dir);
      continue;
    }
    // The directory went between the two steps: an object written at its path replaced
    // it while it was empty. Made again, or found to be that object now.
    if (attempt == 3 || e != ENOENT) return util::Fail(tmp.error());
    ++attempt;
  }
}

util::Result<PutResult> Bucket::putCleaned(std::string_view key, const std::string& clean,
                                           util::Reader& body, const PutSpec& write) {
  if (isFolderKey(key)) return putFolder(key, clean, body, write);
  const bool sync = options.Fsync;
  if (write.condition) {
    // Decided early as well, so that a write bound to fail does not store its body
    // first; the decision that counts is taken again under the stripe below.
    auto now = Stat(clean);
    if (!now && !now.error().Is(ErrNotFound)) return util::Fail(now.error());
    if (auto st = write.condition(now ? &*now : nullptr); !st) return util::Fail(st.error());
  }
  // The object's directory is resolved once; the temporary file, the status checks and
  // the rename that publishes it all work on plain names inside it.
  const std::string_view name = baseName(clean);
  auto placed = tempIn(key, parentDir(clean), name, kObjectMode, sync);
  if (!placed) return util::Fail(placed.error());
  const DirHandle& dir = placed->dir;
  auto spooled = spool(root, std::move(placed->temp), body, write.etag == nullptr, write.checks,
                       sync ? SpoolSync::Deferred : SpoolSync::None);
  if (!spooled) return util::Fail(spooled.error());

  ObjectMeta m = recordOf(write, *spooled);
  // The record is written in full before anything is published, so a failure up to
  // here leaves the previous object and record as they were. The object's write-back
  // is already under way: the record's fsync commits the journal for both, and the
  // object's own fsync then mostly waits for data already in flight.
  auto rec = prepareRecord(metaPath(clean), m, spooled->stamp, sync);
  util::Status synced = rec ? util::Status{} : util::Fail(rec.error());
  if (spooled->file.valid()) {
    if (synced) synced = syncFile(spooled->file, spooled->tempPath);
    util::Status closed = spooled->file.close(spooled->tempPath);
    if (synced && !closed) synced = closed;
  }
  if (!synced) {
    (void)root.remove(spooled->tempPath);
    if (rec) (void)root.remove(rec->tempPath);
    return util::Fail(synced.error());
  }
  timespec stamp = spooled->stamp;
  // Once swapped out, the replaced object (and record) sits at the temporary name until the write
  // ends, whichever way it does (a crash leaves it to the sweep of leftover files).
  struct DropReplaced {
    const DirHandle* dir = nullptr;
    std::string_view name;
    ~DropReplaced() {
      if (dir != nullptr) (void)dir->remove(name);
    }
  } dropOldObject, dropOldRecord;
  {
    // The object first, then its record, under the key's stripe: a reader that finds
    // an older record waits for the stripe (metaFor), and a crash in between leaves a
    // record older than the object, which is never taken to describe it.
    auto lk = keyLocks.lock(clean);
    auto discard = [&] {
      (void)root.remove(spooled->tempPath);
      (void)root.remove(rec->tempPath);
    };
    if (write.condition) {
      // Under the stripe no other writer of this process publishes at this key, so of
      // two conditional writers the second sees what the first stored.
      auto current = currentObject(clean, lk);
      util::Status st =
          current ? write.condition(*current ? &**current : nullptr) : util::Fail(current.error());
      if (!st) {
        discard();
        return util::Fail(st.error());
      }
    }
    // Invariant: what is renamed into place is the temporary file made for this key
    // (named after it, beside it), never another writer's file.
    assert(spooled->tempPath == dir.pathOf(baseName(spooled->tempPath)) &&
           baseName(spooled->tempPath).starts_with(name));
    // The stamps of the object and record at the key are the floor of the new
    // version's; a directory at the key is cleared away (when empty).
    timespec floor{};
    const std::string_view recName = baseName(rec->path);
    auto recHere = rec->dir.lstat(recName);
    if (recHere) {
      if (auto t = stampOf(rec->dir, recName, *recHere)) floor = *t;
    }
    // A key of which this process holds no version is most likely new: its object goes
    // into place only if nothing stands there, which spares looking there first.
    bool placed = false;
    if (!write.condition && !metaCache->Holds(cacheOwner, clean)) {
      if (auto st = stampAbove(stamp, floor, {spooled->tempPath, rec->tempPath}); !st) {
        discard();
        return util::Fail(st.error());
      }
      auto placedNew = dir.renameNew(baseName(spooled->tempPath), name, renameNewWorks);
      if (!placedNew) {
        discard();
        return util::Fail(placedNew.error());
      }
      placed = *placedNew;
    }
    if (!placed) {
      auto here = dir.lstat(name);
      if (here && S_ISDIR(here->st_mode)) {
        if (auto st = clearForObject(key, clean); !st) {
          discard();
          return util::Fail(st.error());
        }
      } else if (here) {
        if (auto t = stampOf(dir, name, *here); t && !stampBefore(*t, floor)) floor = *t;
      }
      if (auto st = stampAbove(stamp, floor, {spooled->tempPath, rec->tempPath}); !st) {
        discard();
        return util::Fail(st.error());
      }
      // A file that stands at the key is swapped out rather than renamed over (see
      // DirHandle::replace); it goes once the stripe is released.
      auto replaced = dir.replace(baseName(spooled->tempPath), name,
                                  here && S_ISREG(here->st_mode) ? &swapReplaces : nullptr);
      if (replaced && *replaced) {
        dropOldObject.dir = &dir;
        dropOldObject.name = baseName(spooled->tempPath);
      }
      if (!replaced) {
        const util::Error& st = replaced.error();
        discard();
        // A writer below this path made the directory again since it was cleared.
        if (st.errnum() == EISDIR || st.errnum() == ENOTEMPTY) {
          return util::Fail(folderConflict(key, clean));
        }
        return util::Fail(st);
      }
    }
    bool recordSwapped = false;
    if (auto st = publishRecord(clean, *rec, m, stamp, lk,
                                recHere && S_ISREG(recHere->st_mode) ? &recordSwapped : nullptr);
        !st) {
      return util::Fail(st.error());
    }
    if (recordSwapped) {
      dropOldRecord.dir = &rec->dir;
      dropOldRecord.name = baseName(rec->tempPath);
    }
  }
  if (sync) {
    if (auto st = dir.sync(); !st) return util::Fail(st.error());
    if (auto st = rec->dir.sync(); !st) return util::Fail(st.error());
  }
  const std::int64_t size = spooled->size;
  ObjectInfo info{std::string(key),
                  size,
                  timeOf(stamp),
                  std::move(m.ETag),
                  std::move(m.ContentType),
                  std::move(m.UserMetadata),
                  std::move(m.Checksum),
                  std::move(m.Headers)};
  return PutResult{std::move(info), size};
}

util::Status Bucket::Delete(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  if (isFolderKey(key)) return deleteFolder(*clean);
  {
    auto lk = keyLocks.lock(*clean);
    // The record goes first: a crash in between leaves an object without a record,
    // which is described from its content, never a record without its object.
    (void)dropRecord(*clean, lk);
    auto st = root.lstat(*clean);
    if (st && S_ISDIR(st->st_mode)) {
      // A folder, not an object: no object has this key. A folder emptied by deleting
      // its objects goes; one that still holds anything stays as it is.
      if (auto removed = removeEmptyTree(*clean); !removed) return util::Fail(removed.error());
      return {};
    }
    if (auto gone = root.remove(*clean); !gone) {
      // Missing, or a path component is a file: there is no such object.
      const int e = gone.error().errnum();
      return e == ENOENT || e == ENOTDIR ? util::Status{} : gone;
    }
  }
  if (options.Fsync) {
    const std::string record = metaPath(*clean);
    for (std::string_view d : {parentDir(*clean), parentDir(record)}) {
      if (auto st = root.syncDir(d); !st && st.error().errnum() != ENOENT) return st;
    }
  }
  return {};
}

util::Result<Bucket::CopySource> Bucket::openCopySource(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  // A folder marker is copied as the empty object it reads as.
  if (isFolderKey(key)) {
    auto marker = folderMarker(*clean, key);
    if (!marker) return util::Fail(notFound(key));
    return CopySource{std::move(*clean), File{}, std::move(*marker)};
  }
  auto o = openObjectFile(root, *clean, key);
  if (!o) return util::Fail(o.error());
  // The metadata of exactly the version being copied.
  auto m = metaFor(*clean, o->st, &o->file);
  ObjectInfo info = infoOf(key, o->st, m ? std::move(*m) : ObjectMeta{});
  return CopySource{std::move(*clean), std::move(o->file), std::move(info)};
}

util::Result<ObjectInfo> Bucket::Copy(
    Bucket& from, std::string_view src, std::string_view dst, std::string_view contentType,
    const MetaMap& userMetadata, bool replace,
    const std::function<util::Status(const ObjectInfo&)>& sourceCondition,
    const StandardHeaders& headers) {
  if (auto clean = validateKey(src); !clean) return util::Fail(clean.error());
  auto dstClean = validateKey(dst);
  if (!dstClean) return util::Fail(dstClean.error());
  auto source = from.openCopySource(src);
  if (!source) return util::Fail(source.error());
  const ObjectInfo& s = source->info;
  if (sourceCondition) {
    if (auto ok = sourceCondition(s); !ok) return util::Fail(ok.error());
  }
  // The bytes are the source's, so is an ETag that is their MD5; a multipart ETag is
  // not the MD5 of the copy, which then gets its own. A whole-object checksum
  // describes the copy too; a composite one describes parts the copy does not have.
  const std::string* etag = isContentMD5(s.ETag) ? &s.ETag : nullptr;
  ObjectChecksum checksum = s.Checksum.Type == "FULL_OBJECT" ? s.Checksum : ObjectChecksum{};
  util::StringReader noContent("");
  std::optional<FileRangeReader> content;
  if (source->file.valid()) content.emplace(source->file, 0, s.Size, source->key);
  util::Reader& body = content ? static_cast<util::Reader&>(*content) : noContent;
  const UploadChecks none;
  const WriteCondition always;
  auto put = putCleaned(
      dst, *dstClean, body,
      {replace ? contentType : std::string_view(s.ContentType),
       replace ? userMetadata : s.UserMetadata, etag, std::move(checksum), none, always,
       replace ? headers : s.Headers});
  if (!put) return util::Fail(put.error());
  return std::move(put->info);
}

util::Status Bucket::Rename(std::string_view src, std::string_view dst) {
  auto from = validateKey(src);
  if (!from) return util::Fail(from.error());
  auto to = validateKey(dst);
  if (!to) return util::Fail(to.error());
  if (isFolderKey(src) != isFolderKey(dst)) return util::Fail(ErrFolderRename);
  if (isFolderKey(src)) return renameFolder(src, dst, *from, *to);
  const bool sync = options.Fsync;
  if (std::string_view dir = parentDir(*to); dir != ".") {
    if (auto st = makeDirs(dst, dir, sync); !st) return st;
  }
  {
    auto locks = keyLocks.lockTwo(*from, *to);
    auto st = root.stat(*from);
    if (!st) return util::Fail(st.error());
    if (S_ISDIR(st->st_mode)) return util::Fail(notFound(src));
    if (*from == *to) return {};
    if (auto cleared = clearForObject(dst, *to); !cleared) return cleared;
    // The moved content keeps its modification time, so the record that goes with it
    // keeps its stamp. That stamp may be older than the destination's record, so the
    // destination's record goes before the object moves and the moved record comes
    // after it: at no moment, crash included, does a key hold a record newer than its
    // object (which would be taken for a record from before stamps) or one that
    // describes content it was not written for.
    std::optional<ObjectMeta> m;
    if (auto r = lookupMeta(*from, *st, &locks); r.state == RecordState::Describes) {
      m = std::move(r.meta);
    }
    std::optional<RecordFile> rec;
    if (m) {
      if (auto p = prepareRecord(metaPath(*to), *m, st->st_mtim, sync)) rec = std::move(*p);
    }
    if (auto gone = dropRecord(*to, locks); !gone) {
      if (rec) (void)root.remove(rec->tempPath);
      return gone;
    }
    if (auto mv = root.rename(*from, *to); !mv) {
      if (rec) (void)root.remove(rec->tempPath);
      if (mv.error().errnum() == EISDIR || mv.error().errnum() == ENOTEMPTY) {
        return util::Fail(folderConflict(dst, *to));
      }
      return mv;
    }
    if (rec) (void)publishRecord(*to, *rec, *m, st->st_mtim, locks);
    (void)dropRecord(*from, locks);
  }
  if (sync) {
    const std::string fromRecord = metaPath(*from), toRecord = metaPath(*to);
    for (std::string_view d :
         {parentDir(*from), parentDir(*to), parentDir(fromRecord), parentDir(toRecord)}) {
      if (auto st = root.syncDir(d); !st && st.error().errnum() != ENOENT) return st;
    }
  }
  return {};
}

bool Bucket::Exists(std::string_view key) {
  auto clean = validateKey(key);
  if (!clean) return false;
  if (isFolderKey(key)) return folderMarker(*clean, key).has_value();
  auto st = root.stat(*clean);
  return st && !S_ISDIR(st->st_mode);
}

}  // namespace quarlo::storage
