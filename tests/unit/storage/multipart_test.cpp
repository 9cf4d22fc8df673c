/*
 * Runs multipart uploads against a bucket on disk: an upload is created, its parts are written or
 * copied, and it is then completed into one object or aborted. The tests check both the values the
 * bucket returns and the files under .quarlo-multipart/<id>, where meta.json is the record and
 * each part has its own part-NNNNN file. A completion must quote the ETag recorded for a part, so
 * the tests carry PartInfo from the write to the completion. Several failure tests also check that
 * no object appears and that the upload can still be listed.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <thread>

#include "fixture.h"
#include "storage/multipart_record.h"
#include "util/base64.h"
#include "util/checksum.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::storage::testing {
namespace {

// The helpers check with EXPECT because gtest's ASSERT macros need a function returning void.
// After a failure they return an empty ID or a default PartInfo, so the test runs on and its later
// checks may fail as well.
class MultipartTest : public BucketTest {
 protected:
  std::string create(const std::string& key, const std::string& ct = "", const MetaMap& um = {}) {
    auto id = bucket->CreateMultipartUpload(key, ct, um);
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }
  PartInfo part(const std::string& id, int n, const std::string& body) {
    util::StringReader r(body);
    auto p = bucket->WritePart(id, n, r);
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : PartInfo{};
  }
  std::string record(const std::string& id) {
    return slurp(".quarlo-multipart/" + id + "/meta.json");
  }
};

// Works out the expected ETag independently of the bucket: the MD5 of the parts' raw 16-byte
// digests joined together, not of their hex text, then "-" and the number of parts. Three bodies
// give 48 hashed bytes and the suffix "-3".
std::string multipartETag(const std::vector<std::string>& partBodies) {
  std::string digests;
  for (const auto& b : partBodies) digests += *util::hexDecode(util::md5Hex(b));
  return util::md5Hex(digests) + "-" + std::to_string(partBodies.size());
}

TEST_F(MultipartTest, NewUploadRecord) {
  const util::Timestamp before = util::now();
  std::string id = create("a//b");
  const util::Timestamp after = util::now();
  EXPECT_TRUE(validUploadID(id));
  // The key, no parts, and when the upload was created.
  const std::string rec = record(id);
  const std::string head = R"({"key":"a/b","parts":{},"initiated":")";
  ASSERT_TRUE(rec.starts_with(head) && rec.ends_with("Z\"}")) << rec;
  // Cuts out the time between head and the closing quote and brace. Dropping two characters from
  // the end, not three, keeps the "Z" that belongs to the timestamp.
  auto initiated = util::parseRFC3339(rec.substr(head.size(), rec.size() - head.size() - 2));
  ASSERT_TRUE(initiated) << rec;
  // Holds only if the record keeps the fraction of a second: a time cut to whole seconds could
  // fall before the moment taken ahead of the call.
  EXPECT_LE(before, *initiated);
  EXPECT_LE(*initiated, after);
  auto parts = bucket->ListParts(id);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->Key, "a/b");
  EXPECT_TRUE(parts->Parts.empty());
  EXPECT_TRUE(bucket->CreateMultipartUpload("..", "", {}).error().Is(ErrInvalidKey));
}

TEST_F(MultipartTest, PartsAreRecordedAsStringsAndListedAsNumbers) {
  std::string id = create("k", "video/mp4", {{"m", "v"}});
  // Written in descending order, so the orders checked below must come from sorting: "1", "10",
  // "2" as JSON member names, but 1, 2, 10 in the listing.
  for (int n : {10, 2, 1}) part(id, n, "part" + std::to_string(n));
  std::string rec = record(id);
  EXPECT_TRUE(rec.starts_with(
      R"({"key":"k","content_type":"video/mp4","user_metadata":{"m":"v"},"parts":{"1":{"PartNumber":1,"ETag":")"))
      << rec;
  EXPECT_LT(rec.find("\"1\":"), rec.find("\"10\":"));
  EXPECT_LT(rec.find("\"10\":"), rec.find("\"2\":"));
  auto parts = bucket->ListParts(id);
  ASSERT_TRUE(parts);
  std::vector<int> numbers;
  for (auto& p : parts->Parts) numbers.push_back(p.PartNumber);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(parts->Parts[2].ETag, util::md5Hex("part10"));
  EXPECT_EQ(parts->Parts[2].Size, 6);
}

TEST_F(MultipartTest, ReplacingAPartKeepsOneFileAndEntry) {
  std::string id = create("k");
  part(id, 7, "first");
  // The second body differs in length, so a stale size (5 instead of 7) would show as well as a
  // stale ETag.
  PartInfo second = part(id, 7, "second!");
  auto parts = bucket->ListParts(id);
  ASSERT_EQ(parts->Parts.size(), 1u);
  EXPECT_EQ(parts->Parts[0].ETag, util::md5Hex("second!"));
  EXPECT_EQ(parts->Parts[0].Size, 7);
  EXPECT_EQ(parts->Parts[0], second);
  int files = 0;
  for (auto& e : fs::directory_iterator(host(".quarlo-multipart/" + id))) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 2);  // meta.json and part-00007
  EXPECT_EQ(slurp(".quarlo-multipart/" + id + "/part-00007"), "second!");
}

TEST_F(MultipartTest, CompleteAssemblesInListOrder) {
  std::string id = create("dir/obj", "text/plain", {{"a", "1"}});
  PartInfo p1 = part(id, 1, "one-");
  PartInfo p2 = part(id, 2, "two-");
  part(id, 3, "unlisted");
  // Part 2 is listed twice and ahead of part 1, and part 3 not at all. The object follows the list
  // exactly: three bodies of 4 bytes make 12, and the ETag counts list entries, hence "-3".
  auto info = bucket->CompleteMultipartUpload(id, {{2, p2.ETag}, {1, p1.ETag}, {2, p2.ETag}});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(slurp("dir/obj"), "two-one-two-");
  EXPECT_EQ(info->ETag, multipartETag({"two-", "one-", "two-"}));
  EXPECT_EQ(info->Size, 12);
  auto st = bucket->Stat("dir/obj");
  EXPECT_EQ(st->ETag, info->ETag);
  EXPECT_EQ(st->ContentType, "text/plain");
  EXPECT_EQ(st->UserMetadata, (MetaMap{{"a", "1"}}));
  // The whole staging directory goes, including the file of part 3 that was never listed.
  EXPECT_FALSE(present(".quarlo-multipart/" + id));
  EXPECT_TRUE(bucket->ListParts(id).error().Is(ErrNoSuchUpload));
  EXPECT_EQ(tempFiles(), 0);
}

// Even a single part gets the MD5 of its digest with "-1", not the plain MD5 of the body that an
// ordinary write would give.
TEST_F(MultipartTest, SinglePartETag) {
  std::string id = create("one");
  PartInfo p = part(id, 1, "only");
  auto info = bucket->CompleteMultipartUpload(id, {{1, p.ETag}});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ETag, util::md5Hex(*util::hexDecode(util::md5Hex("only"))) + "-1");
}

// An empty list, an unknown part number, and an ETag in upper case or in quotes are all refused:
// ETags are compared as exact text. The message names the first part that fails, or no part when
// the list is empty.
TEST_F(MultipartTest, BadCompletionsLeaveNoObjectAndKeepTheUpload) {
  std::string id = create("obj");
  PartInfo p1 = part(id, 1, "one");
  std::string upper = p1.ETag;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::vector<CompletedPart> parts;
    std::string message;
  } cases[] = {
      {{}, "invalid part"},
      {{{1, p1.ETag}, {3, p1.ETag}}, "invalid part: part 3"},
      {{{1, upper}}, "invalid part: part 1"},
      {{{1, "\"" + p1.ETag + "\""}}, "invalid part: part 1"},
  };
  for (const auto& c : cases) {
    auto r = bucket->CompleteMultipartUpload(id, c.parts);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrInvalidPart));
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_FALSE(present("obj"));
  }
  // A recorded part whose file is gone fails with the file system's error.
  fs::remove(host(".quarlo-multipart/" + id + "/part-00001"));
  auto gone = bucket->CompleteMultipartUpload(id, {{1, p1.ETag}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().errnum(), ENOENT);
  EXPECT_FALSE(present("obj"));
  // The listing still succeeds although the part's file is gone, and the failed completion has not
  // removed the upload.
  EXPECT_TRUE(bucket->ListParts(id));
  EXPECT_EQ(tempFiles(), 0);
}

// Both bodies are 8 bytes long, so comparing sizes could not reveal the change; the modification
// time is what differs from the record.
TEST_F(MultipartTest, PartChangedBehindTheRecordIsRefused) {
  std::string id = create("obj");
  PartInfo p1 = part(id, 1, "recorded");
  // Written to in place after the upload was recorded. The file system's clock is
  // coarse, so the change is dated explicitly a moment after the recorded time.
  const std::string file = host(".quarlo-multipart/" + id + "/part-00001");
  // The temporary stream is closed at the end of this statement. The write must reach the file
  // before utimensat sets the time, or a later flush would date the file anew.
  std::ofstream(file) << "swapped!";
  const util::Timestamp later =
      util::Timestamp::FromUnix(p1.LastModified.Seconds, p1.LastModified.Nanos + 1'000'000);
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the modification
  // time, 1,000,000 ns (1 ms) past the recorded one.
  const timespec times[2] = {{0, UTIME_OMIT}, {later.Seconds, later.Nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto r = bucket->CompleteMultipartUpload(id, {{1, p1.ETag}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrInvalidPart));
  EXPECT_FALSE(present("obj"));
}

TEST_F(MultipartTest, CopyPart) {
  std::string content;
  // Each byte is the last digit of its offset, so a range that starts one byte off gives different
  // content: offset 1234 must read '4'.
  for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>('0' + i % 10));
  put("src", content);
  auto opened = OpenBucket("other", tmp.path() + "/other");
  ASSERT_TRUE(opened) << opened.error().message();
  {
    util::StringReader r("from the other bucket");
    ASSERT_TRUE((*opened)->Put("elsewhere", r, "", {}));
  }
  // Every part is checksummed with the upload's algorithm, copied parts too.
  auto id = bucket->CreateMultipartUpload("k", "", {}, {"CRC32C", "COMPOSITE", {}});
  ASSERT_TRUE(id);
  struct Case {
    int number;
    Bucket* from;
    std::string key;
    std::optional<ByteSpan> span;  // nullopt: no selection, the whole object
    std::string want;
  } cases[] = {
      {1, bucket.get(), "src", std::nullopt, content},
      {2, bucket.get(), "src", ByteSpan{0, 1}, content.substr(0, 1)},
      {3, bucket.get(), "src", ByteSpan{1234, 2000}, content.substr(1234, 2000)},
      {4, bucket.get(), "src", ByteSpan{4999, 1}, content.substr(4999)},
      {5, bucket.get(), "src", ByteSpan{10, 0}, ""},
      {6, opened->get(), "elsewhere", ByteSpan{9, 5}, "other"},
  };
  std::vector<CompletedPart> listed;
  std::string whole;
  for (const auto& c : cases) {
    // Left empty when the case has no span, which asks CopyPart for the whole object. Otherwise it
    // gets the source's info and answers with offset and length: {9, 5} of "from the other bucket"
    // is "other".
    std::function<util::Result<ByteSpan>(const ObjectInfo&)> select;
    if (c.span) {
      select = [&](const ObjectInfo& src) -> util::Result<ByteSpan> {
        EXPECT_EQ(src.Key, c.key);
        EXPECT_GT(src.Size, 0);
        return *c.span;
      };
    }
    auto p = bucket->CopyPart(*id, c.number, *c.from, c.key, select);
    ASSERT_TRUE(p) << c.number << ": " << p.error().message();
    EXPECT_EQ(p->ETag, util::md5Hex(c.want)) << c.number;
    EXPECT_EQ(p->Size, static_cast<std::int64_t>(c.want.size()));
    EXPECT_EQ(p->ChecksumAlgorithm, "CRC32C");
    EXPECT_EQ(p->Checksum,
              util::base64Encode(util::checksumOf(util::ChecksumAlgorithm::CRC32C, c.want)));
    EXPECT_EQ(slurp(".quarlo-multipart/" + *id + "/part-0000" + std::to_string(c.number)), c.want);
    listed.push_back({c.number, p->ETag});
    whole += c.want;
  }
  auto parts = bucket->ListParts(*id);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->Parts.size(), std::size(cases));

  // A selection that fails ends the copy with its error; a missing source or upload
  // is reported as for any part.
  const util::Error refused("refused");
  auto failed = bucket->CopyPart(*id, 7, *bucket, "src", [&](const ObjectInfo&) {
    return util::Result<ByteSpan>(util::Fail(refused));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_TRUE(bucket->CopyPart(*id, 7, *bucket, "nope").error().Is(ErrNotFound));
  EXPECT_TRUE(
      bucket->CopyPart(std::string(32, 'a'), 7, *bucket, "src").error().Is(ErrNoSuchUpload));
  EXPECT_TRUE(bucket->CopyPart(*id, 7, *bucket, "..").error().Is(ErrInvalidKey));
  // None of the four failed copies left a part 7 behind, so the count is still the six from the
  // table.
  EXPECT_EQ(bucket->ListParts(*id)->Parts.size(), std::size(cases));

  auto done = bucket->CompleteMultipartUpload(*id, listed);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(slurp("k"), whole);
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(MultipartTest, UnknownAndMalformedIDs) {
  std::string id = create("k");
  // Malformed IDs and a well-formed one that was never issued get the same error from every call.
  // Joined into a path, ".." would lead out of the staging directory, so it must be refused as an
  // ID.
  for (const std::string& bad : {std::string(), std::string(".."), std::string("abc"),
                                 std::string("0123456789ABCDEF0123456789ABCDEF"),
                                 std::string("0123456789abcdef0123456789abcdef")}) {
    util::StringReader r("x");
    EXPECT_TRUE(bucket->WritePart(bad, 1, r).error().Is(ErrNoSuchUpload)) << bad;
    EXPECT_TRUE(bucket->ListParts(bad).error().Is(ErrNoSuchUpload)) << bad;
    EXPECT_TRUE(bucket->CompleteMultipartUpload(bad, {{1, "x"}}).error().Is(ErrNoSuchUpload))
        << bad;
    EXPECT_TRUE(bucket->AbortMultipartUpload(bad).error().Is(ErrNoSuchUpload)) << bad;
  }
  // An unreadable record is an error of its own, not "no such upload".
  place(".quarlo-multipart/" + id + "/meta.json", "{broken");
  auto broken = bucket->ListParts(id);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().Is(ErrNoSuchUpload));
}

TEST_F(MultipartTest, AbortRemovesEverything) {
  std::string id = create("k");
  part(id, 1, "x");
  ASSERT_TRUE(bucket->AbortMultipartUpload(id));
  EXPECT_FALSE(present(".quarlo-multipart/" + id));
  EXPECT_TRUE(bucket->AbortMultipartUpload(id).error().Is(ErrNoSuchUpload));
  util::StringReader r("x");
  EXPECT_TRUE(bucket->WritePart(id, 1, r).error().Is(ErrNoSuchUpload));
}

TEST_F(MultipartTest, FailedPartBodyLeavesRecordAndPassesErrorThrough) {
  std::string id = create("k");
  PartInfo p = part(id, 1, "good");
  const util::Error bodyErr = util::Error::Sentinel("body broke");
  // Delivers some bytes before failing, so the write breaks off midway. The earlier part 1 must
  // survive in both the record and the file, which means the new body cannot go straight into the
  // part's file.
  FailingReader r("partial", bodyErr);
  auto w = bucket->WritePart(id, 1, r);
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().Is(bodyErr));
  EXPECT_EQ(bucket->ListParts(id)->Parts[0], p);
  EXPECT_EQ(slurp(".quarlo-multipart/" + id + "/part-00001"), "good");
  EXPECT_EQ(tempFiles(), 0);
}

TEST_F(MultipartTest, ConcurrentPartsOfOneUpload) {
  std::string id = create("k");
  constexpr int kParts = 16;
  std::vector<std::thread> threads;
  for (int n = 1; n <= kParts; ++n) {
    // The part number is captured by value because the loop changes n while the threads run; the
    // rest is captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, n] {
      // Every part number is written twice at once by two threads.
      for (int rep = 0; rep < 2; ++rep) {
        std::string body = "part " + std::to_string(n) + " rep " + std::to_string(rep);
        util::StringReader r(body);
        EXPECT_TRUE(bucket->WritePart(id, n, r));
      }
    });
    threads.emplace_back([&, n] {
      std::string body = "other " + std::to_string(n);
      util::StringReader r(body);
      EXPECT_TRUE(bucket->WritePart(id, n, r));
    });
  }
  for (auto& t : threads) t.join();
  auto parts = bucket->ListParts(id);
  // Exactly 16 entries after 48 writes: an update of the shared record that overwrote another
  // thread's would lose a part.
  ASSERT_EQ(parts->Parts.size(), static_cast<size_t>(kParts));
  std::vector<CompletedPart> all;
  std::string want;
  // Any of the three writes of a part may come last, so the expected content is read from its
  // file. What must hold is that record and file come from the same write, or the ETag would not
  // match.
  for (const PartInfo& p : parts->Parts) {
    std::string content = slurp(partPath(id, p.PartNumber));
    EXPECT_EQ(p.ETag, util::md5Hex(content)) << p.PartNumber;
    all.push_back({p.PartNumber, p.ETag});
    want += content;
  }
  ASSERT_TRUE(bucket->CompleteMultipartUpload(id, all));
  EXPECT_EQ(slurp("k"), want);
}

}  // namespace
}  // namespace quarlo::storage::testing
