// Versions and leftovers: a record describes only the version it was written for, a
// failed write publishes nothing, and the sweep removes what interrupted work left.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "fixture.h"
#include "storage/key.h"

namespace quarlo::storage::testing {
namespace {

using namespace std::chrono_literals;

timespec mtimeOfHost(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

// Sets a host file's modification time `age` into the past.
void age(const std::string& path, std::chrono::seconds age) {
  const auto t = std::chrono::system_clock::now() - age;
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(std::chrono::system_clock::to_time_t(t)), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string md5Hex(const std::string& s) {
  util::Digest d(util::Digest::Kind::MD5);
  d.update(s.data(), s.size());
  return d.finishHex();
}

class VersionTest : public BucketTest {
 protected:
  void SetUp() override {
    dir = tmp.path() + "/bucket";
    BucketOptions opts;
    opts.Events.StaleRecord = [this](std::string_view k) { stale.emplace_back(k); };
    opts.Events.RemovedTempFile = [this](std::string_view p) { removedTemps.emplace_back(p); };
    opts.Events.RemovedUpload = [this](std::string_view id, std::string_view k) {
      removedUploads.emplace_back(std::string(id) + " " + std::string(k));
    };
    auto b = OpenBucket("test", dir, std::move(opts));
    ASSERT_TRUE(b) << b.error().message();
    bucket = std::move(*b);
  }

  std::vector<std::string> stale, removedTemps, removedUploads;
};

TEST_F(VersionTest, ObjectAndRecordCarryTheSameStamp) {
  auto r = put("a/k", "hello", "text/plain");
  const timespec obj = mtimeOfHost(host("a/k")), rec = mtimeOfHost(host(".quarlo-meta/a/k.json"));
  EXPECT_EQ(obj.tv_sec, rec.tv_sec);
  EXPECT_EQ(obj.tv_nsec, rec.tv_nsec);
  EXPECT_EQ(r.info.LastModified, timeOf(obj));
}

// A new version always takes a stamp above the one at its key, even when the clock is
// behind it (set back, or another writer took its stamp later but published first):
// otherwise a crash between publishing the object and its record would leave a record
// newer than its object, which is taken for a record from before stamps.
TEST_F(VersionTest, NewVersionIsStampedAboveTheCurrentOne) {
  put("k", "first", "text/plain");
  const auto ahead = std::chrono::system_clock::now() + 1h;
  const timespec future{static_cast<time_t>(std::chrono::system_clock::to_time_t(ahead)), 5};
  const timespec times[2] = {{0, UTIME_OMIT}, future};
  for (const char* rel : {"k", ".quarlo-meta/k.json"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, host(rel).c_str(), times, 0), 0);
  }
  auto r = put("k", "second", "text/plain");
  const timespec obj = mtimeOfHost(host("k")), rec = mtimeOfHost(host(".quarlo-meta/k.json"));
  EXPECT_EQ(obj.tv_sec, future.tv_sec);
  EXPECT_EQ(obj.tv_nsec, future.tv_nsec + 1);
  EXPECT_EQ(rec.tv_sec, obj.tv_sec);
  EXPECT_EQ(rec.tv_nsec, obj.tv_nsec);
  EXPECT_EQ(r.info.LastModified, timeOf(obj));
  auto info = bucket->Stat("k");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, md5Hex("second"));
  EXPECT_TRUE(stale.empty());
}

// A key this process knows nothing of is taken for a new one, and its object goes into
// place only if nothing stands there. When something does after all (put there by
// hand, or by another instance), the write replaces it as any other; and the stamp of
// a record left there stays the floor either way.
TEST_F(VersionTest, KeyUnknownHereIsWrittenOverWhatStandsThere) {
  const auto ahead = std::chrono::system_clock::now() + 1h;
  const timespec future{static_cast<time_t>(std::chrono::system_clock::to_time_t(ahead)), 7};
  const timespec times[2] = {{0, UTIME_OMIT}, future};
  struct Case {
    const char* name;
    bool object, record, emptyDir;
  };
  const Case cases[] = {
      {"object and record", true, true, false},
      {"object only", true, false, false},
      {"record only", false, true, false},
      {"empty directory", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key =
        std::string("k-") + (c.object ? "o" : "") + (c.record ? "r" : "") + (c.emptyDir ? "d" : "");
    const std::string record = ".quarlo-meta/" + key + ".json";
    if (c.object) place(key, "by hand");
    if (c.emptyDir) fs::create_directories(host(key));
    if (c.record) place(record, R"({"etag":"0123456789abcdef0123456789abcdef"})");
    for (const std::string& rel : {key, record}) {
      if (present(rel) && !c.emptyDir) {
        ASSERT_EQ(::utimensat(AT_FDCWD, host(rel).c_str(), times, 0), 0);
      }
    }
    auto r = put(key, "written", "text/plain");
    EXPECT_EQ(slurp(key), "written");
    const timespec obj = mtimeOfHost(host(key)), rec = mtimeOfHost(host(record));
    EXPECT_EQ(std::pair(obj.tv_sec, obj.tv_nsec), std::pair(rec.tv_sec, rec.tv_nsec));
    if (c.object || c.record) {
      EXPECT_EQ(std::pair(obj.tv_sec, obj.tv_nsec), std::pair(future.tv_sec, future.tv_nsec + 1));
    }
    auto info = bucket->Stat(key);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ETag, md5Hex("written"));
    EXPECT_EQ(info->ContentType, "text/plain");
  }
  EXPECT_TRUE(stale.empty());
  EXPECT_EQ(tempFiles(), 0);
}

// Content replaced behind the record's back (a crash between publishing the object and
// its record, or a file replaced by hand) is described from the content, and said so.
TEST_F(VersionTest, RecordOfAnEarlierVersionIsNotTakenForTheObject) {
  put("k", "old", "text/old");
  place("k.new", "new content");
  fs::rename(host("k.new"), host("k"));  // a newer file with a fresh mtime
  auto info = bucket->Stat("k");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, md5Hex("new content"));
  EXPECT_EQ(info->ContentType, "");
  EXPECT_EQ(stale, std::vector<std::string>{"k"});
  // The derived record now describes the new content, so it is found from then on.
  stale.clear();
  auto again = bucket->Open("k");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->info.ETag, md5Hex("new content"));
  EXPECT_TRUE(stale.empty());
}

// Records written before version stamps existed are newer than their objects; they keep
// describing them (content type included) and take the object's stamp on first use.
TEST_F(VersionTest, RecordsFromBeforeStampsAreAdopted) {
  place("legacy", "body");
  age(host("legacy"), 60s);
  place(".quarlo-meta/legacy.json",
        R"({"etag":"0123456789abcdef0123456789abcdef","content_type":"image/png"})");
  auto info = bucket->Stat("legacy");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(info->ContentType, "image/png");
  EXPECT_TRUE(stale.empty());
  const timespec obj = mtimeOfHost(host("legacy")),
                 rec = mtimeOfHost(host(".quarlo-meta/legacy.json"));
  EXPECT_EQ(obj.tv_sec, rec.tv_sec);
  EXPECT_EQ(obj.tv_nsec, rec.tv_nsec);
}

TEST_F(VersionTest, RenameKeepsTheRecordWithTheMovedContent) {
  put("src", "moved", "text/moved");
  put("dst", "replaced", "text/replaced");
  ASSERT_TRUE(bucket->Rename("src", "dst"));
  auto info = bucket->Stat("dst");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, md5Hex("moved"));
  EXPECT_EQ(info->ContentType, "text/moved");
  EXPECT_TRUE(stale.empty());
  EXPECT_FALSE(present(".quarlo-meta/src.json"));
}

// A write that fails anywhere before it is published leaves the previous object and
// its record exactly as they were, and no temporary file.
TEST_F(VersionTest, FailedWriteChangesNothing) {
  place("sub/k", "original");
  place(".quarlo-meta/sub", "a file where the record directory belongs");
  util::StringReader r("replacement");
  auto p = bucket->Put("sub/k", r, "text/plain", {});
  ASSERT_FALSE(p);
  EXPECT_EQ(slurp("sub/k"), "original");
  EXPECT_EQ(tempFiles(), 0);
  auto info = bucket->Stat("sub/k");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, md5Hex("original"));
}

// A body reader that aborts the upload the first time it is read.
class AbortingReader : public util::Reader {
 public:
  AbortingReader(Bucket& b, std::string id) : b_(b), id_(std::move(id)) {}
  util::Result<size_t> read(std::span<char> buf) override {
    if (done_) return 0;
    done_ = true;
    EXPECT_TRUE(b_.AbortMultipartUpload(id_));
    buf[0] = 'x';
    return 1;
  }

 private:
  Bucket& b_;
  std::string id_;
  bool done_ = false;
};

TEST_F(VersionTest, PartWhoseUploadIsAbortedMidBodyIsNoSuchUpload) {
  auto id = bucket->CreateMultipartUpload("k", "", {});
  ASSERT_TRUE(id);
  AbortingReader body(*bucket, *id);
  auto p = bucket->WritePart(*id, 1, body);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Is(ErrNoSuchUpload)) << p.error().message();
}

TEST_F(VersionTest, SweepRemovesStaleTemporaryFilesOnly) {
  put("d/k", "kept");
  const std::vector<std::string> old = {
      "d/k.uploading-1.tmp", ".quarlo-meta/d/k.json.uploading-2.tmp", "top.uploading-3.tmp"};
  for (const auto& p : old) {
    place(p, "left by a crash");
    age(host(p), 2h);
  }
  place("d/young.uploading-4.tmp", "a write in progress");
  place("d/old-object", "not a temporary file");
  age(host("d/old-object"), 2h);

  auto r = bucket->SweepLeftovers(util::now(), true, 0s, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TempFilesRemoved, 3);
  for (const auto& p : old) EXPECT_FALSE(present(p)) << p;
  EXPECT_TRUE(present("d/young.uploading-4.tmp"));
  EXPECT_TRUE(present("d/old-object"));
  EXPECT_EQ(slurp("d/k"), "kept");
  std::sort(removedTemps.begin(), removedTemps.end());
  EXPECT_EQ(removedTemps, (std::vector<std::string>{".quarlo-meta/d/k.json.uploading-2.tmp",
                                                    "d/k.uploading-1.tmp", "top.uploading-3.tmp"}));
}

TEST_F(VersionTest, SweepRemovesUploadsIdleLongerThanTheirAge) {
  auto idle = bucket->CreateMultipartUpload("idle/key", "", {});
  auto busy = bucket->CreateMultipartUpload("busy", "", {});
  ASSERT_TRUE(idle && busy);
  util::StringReader part("part");
  ASSERT_TRUE(bucket->WritePart(*idle, 1, part));
  const std::string idleDir = host(".quarlo-multipart/" + *idle);
  for (auto& e : fs::directory_iterator(idleDir)) age(e.path().string(), 200h);
  age(idleDir, 200h);

  // An age of zero keeps every upload.
  auto none = bucket->SweepLeftovers(util::now(), false, 0s, nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->UploadsRemoved, 0);

  auto r = bucket->SweepLeftovers(util::now(), false, 168h, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->UploadsRemoved, 1);
  EXPECT_FALSE(fs::exists(idleDir));
  EXPECT_TRUE(bucket->ListParts(*busy));
  EXPECT_EQ(removedUploads, std::vector<std::string>{*idle + " idle/key"});
}

}  // namespace
}  // namespace quarlo::storage::testing
