// The multipart store: staging parts under ".quarlo-multipart/<ID>/" and assembling
// them into an object.
#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <mutex>

#include "storage/bucket.h"
#include "storage/spool.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/timefmt.h"

namespace quarlo::storage {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kPartMode = 0666;
constexpr mode_t kRecordMode = 0644;

// One lock for the whole process around reading, changing and writing upload records
// and removing upload directories. Never held while part or object data is copied.
std::mutex multipartMu;

util::Error invalidPart(int partNumber) {
  return util::Error::WithCause(fmt::format("{}: part {}", ErrInvalidPart.message(), partNumber),
                                ErrInvalidPart);
}

// The body of an assembly: the listed parts, in list order, opened one at a time.
// Each entry is checked against the upload record before its file is opened, and
// each file is hashed while it streams, so a part replaced after the record was
// read cannot slip into the object under the recorded ETag.
class PartsReader : public util::Reader {
 public:
  PartsReader(const Root& root, std::string_view uploadID, const multipartMeta& meta,
              const std::vector<CompletedPart>& parts)
      : root_(root), uploadID_(uploadID), meta_(meta), parts_(parts) {}

  // util::Reader
  util::Result<size_t> read(std::span<char> buf) override {
    for (;;) {
      if (!current_.valid()) {
        if (next_ == parts_.size()) return 0;
        if (auto st = openNext(); !st) return util::Fail(st.error());
      }
      auto n = FileReader(current_, path_).read(buf);
      if (!n) return util::Fail(n.error());
      if (*n > 0) {
        digest_->update(buf.data(), *n);
        return *n;
      }
      // End of this part: it must still be the content that was recorded.
      const CompletedPart& done = parts_[next_ - 1];
      std::string got = digest_->finishHex();
      current_ = File();
      if (got != done.ETag) return util::Fail(invalidPart(done.PartNumber));
    }
  }

 private:
  util::Status openNext() {
    const CompletedPart& p = parts_[next_++];
    auto it = meta_.Parts.find(p.PartNumber);
    if (it == meta_.Parts.end() || it->second.ETag != p.ETag) {
      return util::Fail(invalidPart(p.PartNumber));
    }
    path_ = partPath(uploadID_, p.PartNumber);
    auto f = root_.open(path_, O_RDONLY);
    if (!f) return util::Fail(f.error());
    current_ = std::move(*f);
    digest_.emplace(util::Digest::Kind::MD5);
    return {};
  }

  const Root& root_;
  std::string_view uploadID_;
  const multipartMeta& meta_;
  const std::vector<CompletedPart>& parts_;
  size_t next_ = 0;
  File current_;
  std::string path_;
  std::optional<util::Digest> digest_;
};

// MD5 over the binary digests of the listed parts, then "-" and the count.
util::Result<std::string> multipartETag(const std::vector<CompletedPart>& parts) {
  util::Digest md5(util::Digest::Kind::MD5);
  for (const CompletedPart& p : parts) {
    auto raw = util::hexDecode(p.ETag);
    if (!raw) return util::Fail(invalidPart(p.PartNumber));
    md5.update(*raw);
  }
  return fmt::format("{}-{}", md5.finishHex(), parts.size());
}

}  // namespace

util::Result<multipartMeta> Bucket::readUploadMeta(std::string_view uploadID) const {
  if (!validUploadID(uploadID)) return util::Fail(ErrNoSuchUpload);
  auto data = root.readFile(uploadMetaPath(uploadID));
  if (!data) {
    if (data.error().errnum() == ENOENT) return util::Fail(ErrNoSuchUpload);
    return util::Fail(data.error());
  }
  return decodeUploadMeta(*data);
}

util::Status Bucket::writeUploadMeta(std::string_view uploadID, const multipartMeta& m) const {
  return root.writeFile(uploadMetaPath(uploadID), encodeUploadMeta(m), kRecordMode);
}

util::Result<std::string> Bucket::CreateMultipartUpload(std::string_view key,
                                                        std::string_view contentType,
                                                        const MetaMap& userMetadata) {
  auto clean = validateKey(key);
  if (!clean) return util::Fail(clean.error());
  std::string id = newUploadID();
  multipartMeta m{*clean, std::string(contentType), userMetadata, {}};
  std::lock_guard<std::mutex> lk(multipartMu);
  if (auto st = root.mkdirAll(uploadDir(id), kDirMode); !st) return util::Fail(st.error());
  if (auto st = writeUploadMeta(id, m); !st) return util::Fail(st.error());
  return id;
}

util::Result<PartInfo> Bucket::WritePart(std::string_view uploadID, int partNumber,
                                         util::Reader& body) {
  {
    std::lock_guard<std::mutex> lk(multipartMu);
    if (auto m = readUploadMeta(uploadID); !m) return util::Fail(m.error());
  }
  std::string target = partPath(uploadID, partNumber);
  auto tmp = root.createTemp(target, kPartMode);
  if (!tmp) {
    // The upload directory went away since the check: the upload was completed or aborted.
    if (tmp.error().errnum() == ENOENT) return util::Fail(ErrNoSuchUpload);
    return util::Fail(tmp.error());
  }
  auto spooled = spool(root, std::move(*tmp), body, true);
  if (!spooled) return util::Fail(spooled.error());
  PartInfo info{partNumber, util::hexEncode(spooled->md5), spooled->size, {}};

  // Held from the rename to the record update, so that of two uploads of one part
  // number the record keeps the one whose file survived.
  auto partLock = keyLocks.lock(target);
  if (auto st = publish(root, *spooled, target); !st) return util::Fail(st.error());
  info.LastModified = util::now();
  std::lock_guard<std::mutex> lk(multipartMu);
  auto m = readUploadMeta(uploadID);
  if (!m) return util::Fail(m.error());
  m->Parts.insert_or_assign(partNumber, info);
  if (auto st = writeUploadMeta(uploadID, *m); !st) return util::Fail(st.error());
  return info;
}

util::Result<PartList> Bucket::ListParts(std::string_view uploadID) {
  std::lock_guard<std::mutex> lk(multipartMu);
  auto m = readUploadMeta(uploadID);
  if (!m) return util::Fail(m.error());
  PartList out{std::move(m->Key), {}};
  out.Parts.reserve(m->Parts.size());
  for (auto& [n, p] : m->Parts) out.Parts.push_back(std::move(p));  // std::map: ascending
  return out;
}

util::Result<ObjectInfo> Bucket::CompleteMultipartUpload(std::string_view uploadID,
                                                         const std::vector<CompletedPart>& parts) {
  util::Result<multipartMeta> m = [&] {
    std::lock_guard<std::mutex> lk(multipartMu);
    return readUploadMeta(uploadID);
  }();
  if (!m) return util::Fail(m.error());
  if (parts.empty()) return util::Fail(ErrInvalidPart);
  auto etag = multipartETag(parts);
  if (!etag) return util::Fail(etag.error());

  auto clean = validateKey(m->Key);
  if (!clean) return util::Fail(clean.error());
  // The object's record is written once, with the multipart ETag, under the key's lock;
  // the parts are verified against their own digests while they stream instead of
  // hashing the whole object.
  PartsReader body(root, uploadID, *m, parts);
  auto put = putCleaned(*clean, *clean, body, m->ContentType, m->UserMetadata, &*etag);
  if (!put) return util::Fail(put.error());
  {
    std::lock_guard<std::mutex> lk(multipartMu);
    (void)root.removeAll(uploadDir(uploadID));
  }
  return std::move(put->info);
}

util::Status Bucket::AbortMultipartUpload(std::string_view uploadID) {
  std::lock_guard<std::mutex> lk(multipartMu);
  if (auto m = readUploadMeta(uploadID); !m) return util::Fail(m.error());
  return root.removeAll(uploadDir(uploadID));
}

}  // namespace quarlo::storage
