// The multipart store: staging parts under ".quarlo-multipart/<ID>/" and assembling
// them into an object.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <mutex>

#include "storage/bucket.h"
#include "storage/dir_walk.h"
#include "storage/file_copy.h"
#include "storage/modes.h"
#include "storage/multipart_record.h"
#include "storage/spool.h"
#include "util/base64.h"
#include "util/checksum.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/timefmt.h"

namespace quarlo::storage {

namespace {

constexpr mode_t kPartMode = 0666;

// One lock for the whole process around reading, changing and writing upload records
// and removing upload directories, and beside it the bucket's records slot of its lock
// file for other processes. Never held while part or object data is copied.
std::mutex multipartMu;
constexpr size_t kRecordsSlot = 0;

// A hold on multipartMu and the records slot, which the upload record functions take
// as proof.
struct RecordLock {
  RecordLock(std::mutex& mu, KeyLocks& locks) : process(mu), others(locks.lockSlot(kRecordsSlot)) {}
  std::unique_lock<std::mutex> process;
  KeyLocks::Slot others;
};

[[maybe_unused]] bool holdsRecords(const RecordLock& held) {
  return held.process.owns_lock() && held.process.mutex() == &multipartMu;
}

// The upload record of `uploadID`. A malformed ID or a missing record: ErrNoSuchUpload.
[[nodiscard]] util::Result<multipartMeta> readUploadMeta(const Root& root, const RecordLock& held,
                                                         std::string_view uploadID) {
  assert(holdsRecords(held));
  if (!validUploadID(uploadID)) return util::Fail(ErrNoSuchUpload);
  auto data = root.readFile(uploadMetaPath(uploadID));
  if (!data) {
    if (data.error().errnum() == ENOENT) return util::Fail(ErrNoSuchUpload);
    return util::Fail(data.error());
  }
  return decodeUploadMeta(*data);
}

[[nodiscard]] util::Status writeUploadMeta(const Root& root, const RecordLock& held,
                                           std::string_view uploadID, const multipartMeta& m,
                                           bool sync) {
  // Invariant: records change only under multipartMu, so a read-change-write of one
  // record never loses a concurrent part's entry.
  assert(holdsRecords(held));
  return root.writeFile(uploadMetaPath(uploadID), encodeUploadMeta(m), kRecordMode, sync);
}

util::Error invalidPart(int partNumber) {
  return util::Error::WithCause(fmt::format("{}: part {}", ErrInvalidPart.message(), partNumber),
                                ErrInvalidPart);
}

// What identifies one version of a part file: a part uploaded again is a new file
// renamed over the old one, so its inode (or, were the number reused, its change
// time) differs.
struct PartIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec ctime;
  bool operator==(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size &&
           ctime.tv_sec == st.st_ctim.tv_sec && ctime.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// The body of an assembly: the listed parts, in list order, opened one at a time.
// Each entry was checked against the upload record when `identities` were taken;
// a part file that is no longer the one seen then (uploaded again since) fails the
// assembly as an invalid part, so no content slips in under a recorded ETag that
// does not describe it. Copies itself into a file in the kernel (writeTo).
class PartsReader : public util::Reader, public util::WriterTo {
 public:
  PartsReader(const Root& root, std::string_view uploadID, const std::vector<CompletedPart>& parts,
              const std::vector<PartIdentity>& identities)
      : root_(root), uploadID_(uploadID), parts_(parts), identities_(identities) {}

  // util::Reader
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override {
    for (;;) {
      if (!current_.valid()) {
        if (next_ == parts_.size()) return 0;
        if (auto st = openNext(); !st) return util::Fail(st.error());
      }
      auto n = FileReader(current_, path_).read(buf);
      if (!n) return util::Fail(n.error());
      if (*n > 0) return *n;
      current_ = File();
    }
  }

  // util::WriterTo
  [[nodiscard]] util::Result<std::uint64_t> writeTo(int fd) override {
    std::uint64_t total = 0;
    while (next_ < parts_.size()) {
      if (auto st = openNext(); !st) return util::Fail(st.error());
      auto n = copyFileRange(current_, 0, -1, fd, path_);
      current_ = File();
      if (!n) return util::Fail(n.error());
      total += *n;
    }
    return total;
  }

 private:
  [[nodiscard]] util::Status openNext() {
    const size_t i = next_++;
    path_ = partPath(uploadID_, parts_[i].PartNumber);
    auto f = root_.open(path_, O_RDONLY);
    if (!f) return util::Fail(f.error());
    struct stat st;
    if (::fstat(f->fd(), &st) != 0)
      return util::Fail(util::Error::FromErrno(errno, "stat " + path_));
    if (!(identities_[i] == st)) return util::Fail(invalidPart(parts_[i].PartNumber));
    current_ = std::move(*f);
    return {};
  }

  const Root& root_;
  std::string_view uploadID_;
  const std::vector<CompletedPart>& parts_;
  const std::vector<PartIdentity>& identities_;
  size_t next_ = 0;
  File current_;
  std::string path_;
};

// MD5 over the binary digests of the listed parts, then "-" and the count.
[[nodiscard]] util::Result<std::string> multipartETag(const std::vector<CompletedPart>& parts) {
  util::Digest md5(util::Digest::Kind::MD5);
  for (const CompletedPart& p : parts) {
    auto raw = util::hexDecode(p.ETag);
    if (!raw) return util::Fail(invalidPart(p.PartNumber));
    md5.update(*raw);
  }
  return fmt::format("{}-{}", md5.finishHex(), parts.size());
}

// The checksum of the object assembled from `parts`: when every one of them has a
// checksum of one algorithm, the whole-object value combined from the parts' CRCs (for
// an upload that asked for FULL_OBJECT, and always for CRC64NVME, which S3 only offers
// whole), otherwise the composite "<checksum of the concatenated part checksums>-<n>".
// Empty when a part has none, or the parts disagree.
ObjectChecksum assembledChecksum(const multipartMeta& m, const std::vector<CompletedPart>& parts) {
  const std::string& name = m.Parts.at(parts.front().PartNumber).ChecksumAlgorithm;
  auto alg = util::parseChecksumName(name);
  if (!alg) return {};
  std::vector<std::string> raws;
  raws.reserve(parts.size());
  for (const CompletedPart& p : parts) {
    const PartInfo& info = m.Parts.at(p.PartNumber);
    if (info.ChecksumAlgorithm != name) return {};
    auto raw = util::base64Decode(info.Checksum);
    if (!raw || raw->size() != util::checksumSize(*alg)) return {};
    raws.push_back(std::move(*raw));
  }
  const bool whole = util::checksumCombinable(*alg) && (m.Checksum.Type == "FULL_OBJECT" ||
                                                        *alg == util::ChecksumAlgorithm::CRC64NVME);
  if (whole) {
    std::string value = raws.front();
    for (size_t i = 1; i < raws.size(); ++i) {
      const auto size = static_cast<std::uint64_t>(m.Parts.at(parts[i].PartNumber).Size);
      value = util::checksumCombine(*alg, value, raws[i], size);
    }
    return {std::string(name), "FULL_OBJECT", util::base64Encode(value)};
  }
  util::Checksum outer(*alg);
  for (const std::string& raw : raws) outer.update(raw.data(), raw.size());
  return {std::string(name), "COMPOSITE",
          fmt::format("{}-{}", util::base64Encode(outer.finish()), parts.size())};
}

}  // namespace

util::Result<std::string> Bucket::CreateMultipartUpload(std::string_view key,
                                                        std::string_view contentType,
                                                        const MetaMap& userMetadata,
                                                        const ObjectChecksum& checksum,
                                                        const StandardHeaders& headers) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  // An upload has content; a folder marker has none.
  if (isFolderKey(key)) return util::Fail(ErrFolderContent);
  std::string id = newUploadID();
  multipartMeta m{*clean,
                  std::string(contentType),
                  userMetadata,
                  {},
                  {checksum.Algorithm, checksum.Type, {}},
                  headers,
                  util::Timestamp(util::now())};
  RecordLock lk(multipartMu, keyLocks);
  if (auto st = root.mkdirAll(uploadDir(id), kDirMode, options.Fsync); !st) {
    return util::Fail(st.error());
  }
  if (auto st = writeUploadMeta(root, lk, id, m, options.Fsync); !st) return util::Fail(st.error());
  return id;
}

util::Result<PartInfo> Bucket::WritePart(std::string_view uploadID, int partNumber,
                                         util::Reader& body, const UploadChecks& checks) {
  UploadChecks partChecks = checks;
  {
    RecordLock lk(multipartMu, keyLocks);
    auto m = readUploadMeta(root, lk, uploadID);
    if (!m) return util::Fail(m.error());
    if (!partChecks.checksum) partChecks.checksum = util::parseChecksumName(m->Checksum.Algorithm);
  }
  std::string target = partPath(uploadID, partNumber);
  auto tmp = root.createTemp(target, kPartMode);
  if (!tmp) {
    // The upload directory went away since the check: the upload was completed or aborted.
    if (tmp.error().errnum() == ENOENT) return util::Fail(ErrNoSuchUpload);
    return util::Fail(tmp.error());
  }
  auto spooled = spool(root, std::move(*tmp), body, true, partChecks,
                       options.Fsync ? SpoolSync::Now : SpoolSync::None);
  if (!spooled) return util::Fail(spooled.error());
  // The part file carries its stamp as modification time; Complete refuses a part file
  // modified after this recorded time.
  PartInfo info{
      partNumber, util::hexEncode(spooled->digests.md5), spooled->size, timeOf(spooled->stamp), {},
      {}};
  if (partChecks.checksum) {
    info.ChecksumAlgorithm = util::checksumName(*partChecks.checksum);
    info.Checksum = util::base64Encode(spooled->digests.checksum);
  }

  // Held from the rename to the record update, so that of two uploads of one part
  // number the record keeps the one whose file survived.
  auto partLock = keyLocks.lock(target);
  if (auto st = publish(root, *spooled, target); !st) {
    // The upload directory went away while the body arrived: aborted or completed.
    if (st.error().errnum() == ENOENT) return util::Fail(ErrNoSuchUpload);
    return util::Fail(st.error());
  }
  RecordLock lk(multipartMu, keyLocks);
  auto m = readUploadMeta(root, lk, uploadID);
  if (!m) return util::Fail(m.error());
  m->Parts.insert_or_assign(partNumber, info);
  // The record is renamed over the old one and its directory synced: the part's own
  // directory entry is made durable by that same sync.
  if (auto st = writeUploadMeta(root, lk, uploadID, *m, options.Fsync); !st) {
    return util::Fail(st.error());
  }
  return info;
}

util::Result<PartInfo> Bucket::CopyPart(
    std::string_view uploadID, int partNumber, Bucket& from, std::string_view src,
    const std::function<util::Result<ByteSpan>(const ObjectInfo&)>& selectBytes) {
  auto source = from.openCopySource(src);
  if (!source) return util::Fail(source.error());
  ByteSpan span{0, source->info.Size};
  if (selectBytes) {
    auto chosen = selectBytes(source->info);
    if (!chosen) return util::Fail(chosen.error());
    span = *chosen;
  }
  assert(span.Offset >= 0 && span.Length >= 0 && span.Offset + span.Length <= source->info.Size);
  FileRangeReader body(source->file, span.Offset, span.Length, source->key);
  return WritePart(uploadID, partNumber, body);
}

util::Result<PartList> Bucket::ListParts(std::string_view uploadID) {
  RecordLock lk(multipartMu, keyLocks);
  auto m = readUploadMeta(root, lk, uploadID);
  if (!m) return util::Fail(m.error());
  PartList out{std::move(m->Key), {}, std::move(m->Checksum)};
  out.Parts.reserve(m->Parts.size());
  for (auto& [n, p] : m->Parts) out.Parts.push_back(std::move(p));  // std::map: ascending
  return out;
}

util::Result<ObjectInfo> Bucket::CompleteMultipartUpload(std::string_view uploadID,
                                                         const std::vector<CompletedPart>& parts,
                                                         const WriteCondition& condition) {
  if (!validUploadID(uploadID)) return util::Fail(ErrNoSuchUpload);
  // The record and the identity of every listed part file, taken while no upload of a
  // listed part is between its rename and its record update (their stripes are held,
  // in the order WritePart takes them: stripe, then the record lock).
  std::vector<std::string> paths;
  paths.reserve(parts.size());
  for (const CompletedPart& p : parts) paths.push_back(partPath(uploadID, p.PartNumber));
  std::vector<PartIdentity> identities;
  util::Result<multipartMeta> m = [&]() -> util::Result<multipartMeta> {
    auto partLocks = keyLocks.lockMany(paths);
    RecordLock lk(multipartMu, keyLocks);
    auto meta = readUploadMeta(root, lk, uploadID);
    if (!meta || parts.empty()) return meta;
    identities.reserve(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      auto it = meta->Parts.find(parts[i].PartNumber);
      if (it == meta->Parts.end() || it->second.ETag != parts[i].ETag) {
        return util::Fail(invalidPart(parts[i].PartNumber));
      }
      auto st = root.stat(paths[i]);
      if (!st) return util::Fail(st.error());
      // A part file written to after its upload was recorded is not the recorded part.
      if (mtimeOf(*st) > it->second.LastModified)
        return util::Fail(invalidPart(parts[i].PartNumber));
      identities.push_back({st->st_dev, st->st_ino, st->st_size, st->st_ctim});
    }
    return meta;
  }();
  if (!m) return util::Fail(m.error());
  if (parts.empty()) return util::Fail(ErrInvalidPart);
  auto etag = multipartETag(parts);
  if (!etag) return util::Fail(etag.error());

  auto clean = validateKey(m->Key);
  if (!clean) return util::Fail(clean.error());
  // The object's record is written once, with the multipart ETag, under the key's lock;
  // the parts are copied as they are, without hashing the whole object again.
  PartsReader body(root, uploadID, parts, identities);
  const UploadChecks none;
  auto put = putCleaned(
      *clean, *clean, body,
      {m->ContentType, m->UserMetadata, &*etag, assembledChecksum(*m, parts), none, condition,
       m->Headers});
  if (!put) return util::Fail(put.error());
  {
    RecordLock lk(multipartMu, keyLocks);
    (void)root.removeAll(uploadDir(uploadID));
  }
  return std::move(put->info);
}

util::Status Bucket::AbortMultipartUpload(std::string_view uploadID) {
  RecordLock lk(multipartMu, keyLocks);
  if (auto m = readUploadMeta(root, lk, uploadID); !m) return util::Fail(m.error());
  return root.removeAll(uploadDir(uploadID));
}

namespace {

// The earliest and latest modification times of an upload directory and of everything
// in it.
struct activitySpan {
  util::Timestamp first, last;
};
[[nodiscard]] util::Result<activitySpan> uploadActivity(const File& dir, std::string_view path) {
  struct stat st;
  if (::fstat(dir.fd(), &st) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "stat " + std::string(path)));
  }
  activitySpan span{mtimeOf(st), mtimeOf(st)};
  auto entries = readDir(dir, path);
  if (!entries) return util::Fail(entries.error());
  for (const DirEntry& e : *entries) {
    if (::fstatat(dir.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      span.first = std::min(span.first, mtimeOf(st));
      span.last = std::max(span.last, mtimeOf(st));
    }
  }
  return span;
}

// The staging directory open for reading, or nullopt when there is none yet.
[[nodiscard]] util::Result<std::optional<File>> openStaging(const Root& root) {
  auto staging = root.open(multipartDir, O_RDONLY | O_DIRECTORY);
  if (!staging) {
    if (staging.error().errnum() == ENOENT) return std::optional<File>();
    return util::Fail(staging.error());
  }
  return std::optional<File>(std::move(*staging));
}

}  // namespace

util::Result<UploadPage> Bucket::ListMultipartUploads(const UploadQuery& q) {
  auto staging = openStaging(root);
  if (!staging) return util::Fail(staging.error());
  if (!*staging) return UploadPage{};
  auto ids = readDir(**staging, multipartDir);
  if (!ids) return util::Fail(ids.error());
  std::vector<UploadInfo> uploads;
  uploads.reserve(ids->size());
  for (const DirEntry& e : *ids) {
    if (!e.isDir || !validUploadID(e.name)) continue;
    // Records are replaced by a rename, so a record read without the lock is whole.
    // One that is missing belongs to an upload being created or just gone.
    auto data = root.readFile(uploadMetaPath(e.name));
    if (!data) continue;
    auto m = decodeUploadMeta(*data);
    if (!m || !m->Key.starts_with(q.Prefix)) continue;
    util::Timestamp initiated;
    if (m->Initiated) {
      initiated = *m->Initiated;
    } else {
      // Created before the time was recorded: its oldest file is the best estimate.
      auto dir = openSubdir(**staging, e.name, uploadDir(e.name));
      if (!dir) continue;
      auto span = uploadActivity(*dir, uploadDir(e.name));
      if (!span) continue;
      initiated = span->first;
    }
    uploads.push_back({std::move(m->Key), e.name, initiated, std::move(m->Checksum)});
  }
  sortUploads(uploads);
  return selectUploads(uploads, q);
}

util::Result<int> Bucket::sweepAbandonedUploads(util::TimePoint cutoff,
                                                const std::function<bool()>& stop) {
  auto staging = openStaging(root);
  if (!staging) return util::Fail(staging.error());
  if (!*staging) return 0;
  auto ids = readDir(**staging, multipartDir);
  if (!ids) return util::Fail(ids.error());
  int removed = 0;
  for (const DirEntry& e : *ids) {
    if (stop && stop()) break;
    if (!e.isDir || !validUploadID(e.name)) continue;
    const std::string dirPath = uploadDir(e.name);
    auto dir = openSubdir(**staging, e.name, dirPath);
    if (!dir) continue;  // completed or aborted meanwhile
    auto span = uploadActivity(*dir, dirPath);
    if (!span || span->last >= cutoff) continue;
    // Under the record lock no part can be recorded, nor the upload completed, while
    // it goes; a part still arriving then finds its upload gone (NoSuchUpload).
    RecordLock lk(multipartMu, keyLocks);
    auto m = readUploadMeta(root, lk, e.name);
    std::string key = m ? m->Key : std::string();
    if (auto st = root.removeAll(dirPath); !st) return util::Fail(st.error());
    ++removed;
    if (options.Events.RemovedUpload) options.Events.RemovedUpload(e.name, key);
  }
  return removed;
}

}  // namespace quarlo::storage
