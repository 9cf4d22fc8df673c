#include "storage/spool.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "storage/durable.h"
#include "storage/key.h"
#include "util/checksum.h"
#include "util/digest_pipeline.h"

namespace quarlo::storage {

namespace {
// Large enough that write(2) dominates, small enough for many uploads at once.
constexpr size_t kBufferSize = 256 << 10;

// Removes the temporary file unless the spool succeeded, whatever way the call ends:
// a body reader may also leave by an exception (a connection torn down mid-upload).
class TempRemover {
 public:
  TempRemover(const Root& root, const std::string& path) : root_(root), path_(path) {}
  ~TempRemover() {
    if (armed_) (void)root_.remove(path_);
  }
  void disarm() { armed_ = false; }

 private:
  const Root& root_;
  const std::string& path_;
  bool armed_ = true;
};

// Stamps, syncs or starts write-back as asked and, unless deferred, closes the written
// file; the first failure wins (the file is closed then).
util::Status finish(TempFile& tmp, Spooled& s, util::Status st, SpoolSync sync) {
  if (st) {
    s.stamp = nextStamp();
    st = setStamp(tmp.file, s.stamp, s.tempPath);
  }
  if (st && sync == SpoolSync::Now) st = syncFile(tmp.file, s.tempPath);
  if (st && sync == SpoolSync::Deferred) {
    startWriteBack(tmp.file);
    s.file = std::move(tmp.file);
    return st;
  }
  util::Status closed = tmp.file.close(s.tempPath);
  if (st && !closed) st = closed;
  return st;
}

// Waits for every hash of `pipeline` and stores each value where `results` points.
void collect(util::DigestPipeline& pipeline, const std::vector<std::string*>& results) {
  std::vector<std::string> values = pipeline.finishAll();
  for (size_t i = 0; i < values.size(); ++i) *results[i] = std::move(values[i]);
}

// Runs `hashers` over the whole of `file` (read with pread(2), on helper threads for
// long files) and stores each value where `results` points.
util::Status hashWritten(const File& file, const std::string& path,
                         std::vector<std::unique_ptr<util::Hasher>> hashers,
                         const std::vector<std::string*>& results) {
  util::DigestPipeline pipeline(std::move(hashers), util::DigestPipeline::Options{});
  off_t offset = 0;
  for (;;) {
    std::span<char> buf = pipeline.acquire();
    ssize_t n;
    while ((n = ::pread(file.fd(), buf.data(), buf.size(), offset)) < 0 && errno == EINTR) {
    }
    if (n < 0) return util::Fail(util::Error::FromErrno(errno, "read " + path));
    pipeline.submit(static_cast<size_t>(n));
    if (n == 0) break;
    offset += n;
  }
  collect(pipeline, results);
  return {};
}

}  // namespace

util::Result<Spooled> spool(const Root& root, TempFile tmp, util::Reader& body, bool md5,
                            const UploadChecks& checks, SpoolSync sync) {
  Spooled s{std::move(tmp.path), {}, 0, {}, {}};
  TempRemover remover(root, s.tempPath);
  std::vector<std::unique_ptr<util::Hasher>> hashers;
  std::vector<std::string*> results;  // where each hasher's value goes
  if (md5) {
    hashers.push_back(std::make_unique<util::Digest>(util::Digest::Kind::MD5));
    results.push_back(&s.digests.md5);
  }
  if (checks.sha256) {
    hashers.push_back(std::make_unique<util::Digest>(util::Digest::Kind::SHA256));
    results.push_back(&s.digests.sha256);
  }
  if (checks.checksum) {
    hashers.push_back(std::make_unique<util::Checksum>(*checks.checksum));
    results.push_back(&s.digests.checksum);
  }
  if (auto* direct = dynamic_cast<util::WriterTo*>(&body); direct != nullptr) {
    auto n = direct->writeTo(tmp.file.fd());
    util::Status st = n ? util::Status{} : util::Fail(n.error());
    // The digests are those of what was stored: read back from the written file (in the
    // page cache now, or shared extents of the source).
    if (st && !hashers.empty()) st = hashWritten(tmp.file, s.tempPath, std::move(hashers), results);
    if (st && checks.verify) st = checks.verify(s.digests);
    st = finish(tmp, s, std::move(st), sync);
    if (!st) return util::Fail(st.error());
    s.size = static_cast<std::int64_t>(*n);
    remover.disarm();
    return s;
  }
  WriteBehind writeBehind(sync != SpoolSync::None);
  // Buffers are per call, not per thread: a body read may suspend this request's
  // coroutine while another one runs on the same thread. A long body is hashed on
  // helper threads while this one receives and writes the next block.
  std::optional<util::DigestPipeline> pipeline;
  std::unique_ptr<char[]> plain;
  if (!hashers.empty()) {
    pipeline.emplace(std::move(hashers), util::DigestPipeline::Options{});
  } else {
    plain = std::make_unique_for_overwrite<char[]>(kBufferSize);
  }
  util::Status st;
  for (;;) {
    std::span<char> buf =
        pipeline ? pipeline->acquire() : std::span<char>(plain.get(), kBufferSize);
    auto n = body.read(buf);
    if (!n) {
      st = util::Fail(n.error());
      break;
    }
    if (*n == 0) break;
    // Invariant: a reader reports at most what fits in the buffer, so the bytes written
    // and counted below are exactly the bytes read.
    assert(*n <= buf.size());
    if (pipeline) pipeline->submit(*n);  // hashed while it is written
    st = writeAll(tmp.file, std::string_view(buf.data(), *n), s.tempPath);
    if (!st) break;
    s.size += static_cast<std::int64_t>(*n);
    writeBehind.wrote(tmp.file.fd(), *n);
  }
  if (st && pipeline) collect(*pipeline, results);
  if (st && checks.verify) st = checks.verify(s.digests);
  st = finish(tmp, s, std::move(st), sync);
  if (!st) return util::Fail(st.error());
  remover.disarm();
  return s;
}

util::Status publish(const Root& root, const Spooled& s, std::string_view target) {
  // Invariant: what is renamed into place is the temporary file createTemp made for
  // this target (named after it, beside it), never another writer's file.
  assert(s.tempPath.starts_with(target) &&
         isTempName(std::string_view(s.tempPath).substr(target.size())));
  if (auto st = root.rename(s.tempPath, target); !st) {
    (void)root.remove(s.tempPath);
    return st;
  }
  return {};
}

}  // namespace quarlo::storage
