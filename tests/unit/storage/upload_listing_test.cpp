#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "fixture.h"
#include "storage/multipart_record.h"
#include "storage/upload_page.h"

namespace quarlo::storage::testing {
namespace {

util::Timestamp at(std::int64_t seconds) { return util::Timestamp::FromUnix(seconds, 0); }

// A page as one line: its uploads as "key#id", then its common prefixes as "[prefix]",
// then the next markers when truncated.
std::string show(const UploadPage& p) {
  std::string out;
  for (const UploadInfo& u : p.Uploads) out += u.Key + "#" + u.UploadID + " ";
  for (const std::string& cp : p.CommonPrefixes) out += "[" + cp + "] ";
  if (p.Truncated) out += "more:" + p.NextKeyMarker + "#" + p.NextUploadIDMarker;
  return out;
}

TEST(UploadPage, SortsByKeyThenInitiationThenID) {
  std::vector<UploadInfo> u = {{"b", "1", at(5), {}},
                               {"a/x", "9", at(7), {}},
                               {"b", "2", at(3), {}},
                               {"a-c", "5", at(9), {}},
                               {"b", "0", at(5), {}}};
  sortUploads(u);
  std::vector<std::string> order;
  for (const auto& x : u) order.push_back(x.Key + "#" + x.UploadID);
  // "-" sorts before "/"; for one key the older upload first, a tie by ID.
  EXPECT_EQ(order, (std::vector<std::string>{"a-c#5", "a/x#9", "b#2", "b#0", "b#1"}));
}

TEST(UploadPage, Selection) {
  // In listing order: key "k" has three uploads, initiated in the order u1, u3, u2.
  std::vector<UploadInfo> all = {
      {"a", "u0", at(1), {}},     {"d/1", "u4", at(1), {}}, {"d/2", "u5", at(1), {}},
      {"e/f/g", "u6", at(1), {}}, {"k", "u1", at(1), {}},   {"k", "u3", at(2), {}},
      {"k", "u2", at(3), {}},     {"z", "u7", at(1), {}},
  };
  struct Case {
    UploadQuery q;
    std::string want;
  } cases[] = {
      {{}, "a#u0 d/1#u4 d/2#u5 e/f/g#u6 k#u1 k#u3 k#u2 z#u7 "},
      {{.Max = 3}, "a#u0 d/1#u4 d/2#u5 more:d/2#u5"},
      {{.Max = 0}, "more:#"},
      {{.Max = -1}, "more:#"},
      {{.Max = 8}, "a#u0 d/1#u4 d/2#u5 e/f/g#u6 k#u1 k#u3 k#u2 z#u7 "},
      {{.Prefix = "d/"}, "d/1#u4 d/2#u5 "},
      {{.Prefix = "nothing"}, ""},
      // Common prefixes count towards the maximum and can end a page.
      {{.Delimiter = "/"}, "a#u0 k#u1 k#u3 k#u2 z#u7 [d/] [e/] "},
      {{.Delimiter = "/", .Max = 2}, "a#u0 [d/] more:d/#"},
      {{.Delimiter = "/", .KeyMarker = "d/", .Max = 2}, "k#u1 [e/] more:k#u1"},
      {{.Prefix = "e/", .Delimiter = "/"}, "[e/f/] "},
      {{.Delimiter = "/f"}, "a#u0 d/1#u4 d/2#u5 k#u1 k#u3 k#u2 z#u7 [e/f] "},
      // The key marker alone passes its key's uploads.
      {{.KeyMarker = "k"}, "z#u7 "},
      {{.KeyMarker = "d"}, "d/1#u4 d/2#u5 e/f/g#u6 k#u1 k#u3 k#u2 z#u7 "},
      // With an upload-ID marker, the uploads of that key listed after it follow, in
      // initiation order (not by ID).
      {{.KeyMarker = "k", .UploadIDMarker = "u1"}, "k#u3 k#u2 z#u7 "},
      {{.KeyMarker = "k", .UploadIDMarker = "u3", .Max = 1}, "k#u2 more:k#u2"},
      {{.KeyMarker = "k", .UploadIDMarker = "u2"}, "z#u7 "},
      // An upload-ID marker that names no upload of the key: all of the key's uploads.
      {{.KeyMarker = "k", .UploadIDMarker = "gone"}, "k#u1 k#u3 k#u2 z#u7 "},
      // Without a key marker the upload-ID marker means nothing.
      {{.UploadIDMarker = "u3", .Max = 1}, "a#u0 more:a#u0"},
      // A marker inside a common prefix passes the prefix.
      {{.Delimiter = "/", .KeyMarker = "d/1"}, "k#u1 k#u3 k#u2 z#u7 [e/] "},
      {{.Delimiter = "/", .KeyMarker = "c"}, "k#u1 k#u3 k#u2 z#u7 [d/] [e/] "},
  };
  for (const auto& c : cases) {
    const UploadPage page = selectUploads(all, c.q);
    EXPECT_EQ(show(page), c.want) << "prefix=" << c.q.Prefix << " delimiter=" << c.q.Delimiter
                                  << " key-marker=" << c.q.KeyMarker
                                  << " upload-id-marker=" << c.q.UploadIDMarker
                                  << " max=" << c.q.Max << ": " << show(page);
  }
}

class UploadListingTest : public BucketTest {
 protected:
  std::string create(const std::string& key) {
    auto id = bucket->CreateMultipartUpload(key, "", {});
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : std::string();
  }
  std::vector<std::string> listed(const UploadQuery& q = {}) {
    auto page = bucket->ListMultipartUploads(q);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<std::string> out;
    if (page) {
      for (const auto& u : page->Uploads) out.push_back(u.Key + "#" + u.UploadID);
    }
    return out;
  }
};

TEST_F(UploadListingTest, ListsTheStagingArea) {
  EXPECT_EQ(listed(), std::vector<std::string>{});  // no staging directory yet
  const std::string b1 = create("b"), a = create("a//x"), b2 = create("b"), gone = create("c");
  ASSERT_TRUE(bucket->AbortMultipartUpload(gone));
  // Cleaned keys, by key, then the older upload of one key first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"a/x#" + a, "b#" + b1, "b#" + b2}));
  EXPECT_EQ(listed({.KeyMarker = "b", .UploadIDMarker = b1}), std::vector<std::string>{"b#" + b2});

  auto page = bucket->ListMultipartUploads({.Prefix = "a"});
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Uploads.size(), 1u);
  auto rec = decodeUploadMeta(slurp(uploadMetaPath(a)));
  ASSERT_TRUE(rec && rec->Initiated);
  EXPECT_EQ(page->Uploads[0].Initiated, *rec->Initiated);
}

TEST_F(UploadListingTest, OddEntriesAreLeftOut) {
  const std::string id = create("k");
  // A directory that names no upload, one whose record is not written yet, a broken
  // record, and a stray file.
  fs::create_directories(host(".quarlo-multipart/not-an-id"));
  fs::create_directories(host(".quarlo-multipart/" + std::string(32, 'a')));
  place(".quarlo-multipart/" + std::string(32, 'b') + "/meta.json", "{broken");
  place(".quarlo-multipart/" + std::string(32, 'c'), "file");
  EXPECT_EQ(listed(), std::vector<std::string>{"k#" + id});
}

TEST_F(UploadListingTest, RecordWithoutTimeUsesItsOldestFile) {
  const std::string id = create("k");
  place(uploadMetaPath(id), R"({"key":"k","parts":{}})");
  const std::string part = host(partPath(id, 1));
  place(partPath(id, 1), "p");
  const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), old, 0), 0);
  auto page = bucket->ListMultipartUploads({});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->Uploads.size(), 1u);
  EXPECT_EQ(page->Uploads[0].Initiated, at(1700000000));
}

TEST_F(UploadListingTest, ListingBesideCreatesAndCompletions) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      const std::string id = create("busy");
      util::StringReader r("part");
      auto p = bucket->WritePart(id, 1, r);
      ASSERT_TRUE(p);
      ASSERT_TRUE(bucket->CompleteMultipartUpload(id, {{1, p->ETag}}));
    }
  });
  const std::string steady = create("steady");
  for (int i = 0; i < 200; ++i) {
    auto page = bucket->ListMultipartUploads({.Prefix = "steady"});
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Uploads.size(), 1u);
    EXPECT_EQ(page->Uploads[0].UploadID, steady);
    ASSERT_TRUE(bucket->ListMultipartUploads({}));
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace quarlo::storage::testing
