// GetObject, HeadObject, PutObject and DeleteObject through the front end.
#include <sys/stat.h>

#include "server_fixture.h"
#include "util/digest.h"
#include "util/text.h"

namespace quarlo::s3api {
namespace {

using servertest::RO;
using servertest::RW;

// Checks reads, writes and deletes of single objects by sending requests and comparing the replies
// with the files under the fixture's directory and with the bucket's byte counters. Some tests
// store their objects through PUT, which also writes a metadata record; others place files
// directly on disk, which leaves the write counter alone. Table cases run in sequence on the same
// files, so the refused ones must change nothing. Counter checks are sums over the requests made
// so far, so adding a request before one of them changes the number expected.
class ObjectTest : public servertest::ServerFixture {
 protected:
  storage::Bucket& data() { return *server->Buckets().at("data"); }
};

TEST_F(ObjectTest, PutThenGetHeadWithMetadata) {
  // Metadata names are folded to lower case, so SIZE and size are one name and keep the value "1".
  // A bare x-amz-meta- with nothing after it is kept as a name of its own.
  auto put = send(servertest::Call("PUT", "/data/dir/obj.txt", "0123456789", RW,
                                   {{"Content-Type", "text/plain"},
                                    {"X-Amz-Meta-Color", "red"},
                                    {"x-amz-meta-SIZE", "1"},
                                    {"x-amz-meta-size", "2"},  // the first value wins
                                    {"x-amz-meta-", "empty"},
                                    {"x-amz-meta-my-key", "v"}}));
  ASSERT_EQ(put.code(), 200) << put.body();
  EXPECT_EQ(put.sentHeader().get("ETag"), "\"" + util::md5Hex("0123456789") + "\"");
  EXPECT_EQ(put.body(), "");
  // The key maps straight to a path below the bucket's directory, and the file holds the body and
  // nothing else.
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/dir/obj.txt"), "0123456789");
  EXPECT_EQ(data().WrittenBytes(), 10);

  // HEAD must give the same headers as GET, including a Content-Length of 10, although it sends no
  // body.
  for (const char* method : {"GET", "HEAD"}) {
    auto got = send(servertest::Call(method, "/data/dir/obj.txt", "", RO, {}));
    EXPECT_EQ(got.code(), 200) << method;
    EXPECT_EQ(got.sentHeader().get("ETag"), put.sentHeader().get("ETag"));
    EXPECT_EQ(got.sentHeader().get("Content-Type"), "text/plain");
    EXPECT_EQ(got.sentHeader().get("Content-Length"), "10");
    EXPECT_EQ(got.sentHeader().get("Accept-Ranges"), "bytes");
    // The names go out exactly as stored, in lower case.
    std::vector<std::pair<std::string, std::string>> meta;
    for (const auto& [name, value] : got.sentHeader().fields()) {
      // Names are lowered for the filter only, and the original spelling is collected. A name sent
      // in another case is therefore still found and fails the comparison instead of being missed.
      if (util::toLowerASCII(name).starts_with("x-amz-meta-")) meta.emplace_back(name, value);
    }
    EXPECT_EQ(meta, (std::vector<std::pair<std::string, std::string>>{{"x-amz-meta-", "empty"},
                                                                      {"x-amz-meta-color", "red"},
                                                                      {"x-amz-meta-my-key", "v"},
                                                                      {"x-amz-meta-size", "1"}}))
        << method;
    EXPECT_TRUE(got.sentHeader().get("Last-Modified").ends_with(" GMT"))
        << got.sentHeader().get("Last-Modified");
    EXPECT_FALSE(got.sentHeader().has("Content-Range"));
  }
  // This is the second GET of the 10 bytes, and the read counter checked next depends on it.
  EXPECT_EQ(send(servertest::Call("GET", "/data/dir/obj.txt", "", RO, {})).body(), "0123456789");
  EXPECT_EQ(data().ReadBytes(), 20);  // two GETs, HEAD reads nothing
}

TEST_F(ObjectTest, PutWithoutTypeOrMetadataAndEmptyBody) {
  auto put = send(servertest::Call("PUT", "/data/empty", "", RW, {}));
  ASSERT_EQ(put.code(), 200);
  // This is the MD5 of empty input, so an empty body gets an ordinary ETag.
  EXPECT_EQ(put.sentHeader().get("ETag"), "\"d41d8cd98f00b204e9800998ecf8427e\"");
  EXPECT_EQ(data().WrittenBytes(), 0);
  // The record lies under .quarlo-meta with the key plus ".json" as its name. Absent values are
  // left out of it, and the default type seen below is supplied on reading.
  const std::string record = quarlo::testing::readFile(dir / "data/.quarlo-meta/empty.json");
  EXPECT_EQ(record.find("content_type"), std::string::npos) << record;
  EXPECT_EQ(record.find("user_metadata"), std::string::npos) << record;
  auto got = send(servertest::Call("GET", "/data/empty", "", RO, {{"Range", "bytes=0-0"}}));
  EXPECT_EQ(got.code(), 200);  // no range of an empty object
  EXPECT_EQ(got.sentHeader().get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.sentHeader().get("Content-Length"), "0");
  EXPECT_EQ(got.body(), "");
}

TEST_F(ObjectTest, PutWithoutALengthIsRefusedAndClosesTheConnection) {
  servertest::Call call("PUT", "/data/unsized", "", RW, {});
  // Leaves the length out of the request, which differs from the length of 0 in the test above:
  // that one stores an empty object, this one is refused.
  call.lengthMissing = true;
  auto put = send(call);
  EXPECT_EQ(put.code(), 411);
  EXPECT_EQ(servertest::elementText(put.body(), "Code"), "MissingContentLength");
  EXPECT_EQ(servertest::elementText(put.body(), "Message"),
            "You must provide the Content-Length HTTP header.");
  EXPECT_EQ(put.sentHeader().get("Connection"), "close");
  // Checked on disk and again through HEAD, so that neither a file nor a visible object remains.
  EXPECT_EQ(object("unsized"), std::nullopt);
  EXPECT_EQ(send(servertest::Call("HEAD", "/data/unsized", "", RO, {})).code(), 404);
}

TEST_F(ObjectTest, Ranges) {
  // The file is written to disk directly, so it has no record from a PUT and is still served.
  dir.write("public/ten", "0123456789");
  // A suffix longer than the object is cut to the whole of it, and an end past the last byte, 9,
  // is cut to 9. An end that is not a number reads as open, so 5-x equals 5-. Ranges that cannot
  // be met or understood, several ranges, and a unit in another case are ignored and give the full
  // object with 200, not 416.
  struct Case {
    const char* range;
    int code;
    const char* body;
    const char* contentRange;  // "" when absent
  } cases[] = {
      {"bytes=0-0", 206, "0", "bytes 0-0/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=5-x", 206, "56789", "bytes 5-9/10"},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=10-", 200, "0123456789", ""},
      {"bytes=10-12", 200, "0123456789", ""},
      {"bytes=-0", 200, "0123456789", ""},
      {"bytes=0-1,3-4", 200, "0123456789", ""},
      {"Bytes=0-1", 200, "0123456789", ""},
      {"bytes=abc", 200, "0123456789", ""},
      {"bytes=5-3", 200, "0123456789", ""},
  };
  // Sums the bytes delivered: 32 from the partial replies and 70 from the seven full ones, 102 in
  // all. The counter must match, so a range counts by its length and not by the object's size.
  std::int64_t sent = 0;
  for (const auto& c : cases) {
    auto got = send(servertest::Call("GET", "/public/ten", "", std::nullopt, {{"Range", c.range}}));
    EXPECT_EQ(got.code(), c.code) << c.range;
    EXPECT_EQ(got.body(), c.body) << c.range;
    EXPECT_EQ(got.sentHeader().get("Content-Length"),
              std::to_string(std::string_view(c.body).size()))
        << c.range;
    EXPECT_EQ(got.sentHeader().get("Content-Range"), c.contentRange) << c.range;
    sent += static_cast<std::int64_t>(got.body().size());
  }
  EXPECT_EQ(server->Buckets().at("public")->ReadBytes(), sent);
  // HEAD does not evaluate ranges.
  auto head =
      send(servertest::Call("HEAD", "/public/ten", "", std::nullopt, {{"Range", "bytes=0-0"}}));
  EXPECT_EQ(head.code(), 200);
  EXPECT_EQ(head.sentHeader().get("Content-Length"), "10");
}

TEST_F(ObjectTest, ReadFailures) {
  dir.write("data/file", "f");
  dir.mkdir("data/dir");
  // A directory and a file inside the metadata folder both look like missing keys. A key of
  // another bucket fails on its signature, although the public bucket can be read unsigned.
  struct Case {
    const char* target;
    std::optional<servertest::Key> key;
    int code;
    const char* error;
    const char* message;
  } cases[] = {
      {"/data/missing", RO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/data/dir", RO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/data/.quarlo-meta/file.json", RO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/nope/file", RO, 404, "NoSuchBucket", "The specified bucket does not exist"},
      {"/data/file", std::nullopt, 403, "AccessDenied", "Access Denied"},
      {"/public/file", RO, 403, "SignatureDoesNotMatch",
       "The request signature we calculated does not match the signature you provided"},
      {"/data/file/below", RO, 500, "InternalError", nullptr},  // a path through a file
  };
  for (const auto& c : cases) {
    auto got = send(servertest::Call("GET", c.target, "", c.key, {}));
    EXPECT_EQ(got.code(), c.code) << c.target;
    EXPECT_EQ(servertest::elementText(got.body(), "Code"), c.error) << c.target;
    // A null message means that the text is not compared; the status and code still are.
    if (c.message) {
      EXPECT_EQ(servertest::elementText(got.body(), "Message"), c.message) << c.target;
    }
    // Storage errors may carry file system paths, and none may reach the client. The 500 case, a
    // path that runs through a file, is the likeliest to show one.
    EXPECT_EQ(got.body().find(dir.path()), std::string::npos) << "host path leaked: " << got.body();
    // HEAD answers with the status alone; every storage failure is a 404.
    auto head = send(servertest::Call("HEAD", c.target, "", c.key, {}));
    // GET's 500 becomes 404 for HEAD, while a 403 stays as it is.
    EXPECT_EQ(head.code(), c.code == 500 ? 404 : c.code) << c.target;
    EXPECT_EQ(head.body(), "") << c.target;
    EXPECT_FALSE(head.sentHeader().has("Content-Type")) << c.target;
  }
}

TEST_F(ObjectTest, WriteFailuresLeaveEverythingInPlace) {
  dir.write("data/file", "old");
  dir.write("data/full/x", "x");
  // Covers refusals by access, by invalid key and by clashes between objects and folders. An
  // object cannot be a folder for another key, nor can a non-empty folder become an object. The
  // same invalid key gives 400 on PUT but 500 on DELETE.
  struct Case {
    const char* method;
    const char* target;
    std::optional<servertest::Key> key;
    int code;
    const char* error;
    const char* message;  // nullptr: not compared
  } cases[] = {
      {"PUT", "/data/file", RO, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/data/file", std::nullopt, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/public/file", std::nullopt, 403, "AccessDenied", "Access Denied"},
      {"DELETE", "/data/file", RO, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/data/", RW, 403, "AccessDenied", "Access Denied"},  // the bucket itself
      {"PUT", "/data/.quarlo-meta/x", RW, 400, "InvalidArgument", "invalid object key"},
      {"DELETE", "/data/.quarlo-meta/x", RW, 500, "InternalError", "invalid object key"},
      {"PUT", "/data/file/below", RW, 409, "PathConflict",
       "key &#34;file/below&#34; needs the folder &#34;file/&#34;, but &#34;file&#34; is an "
       "object"},
      {"PUT", "/data/file/", RW, 400, "InvalidArgument",
       "a key ending in &#34;/&#34; names a folder marker, which takes an empty body only"},
      {"PUT", "/data/full", RW, 409, "PathConflict",
       "key &#34;full&#34; is taken by the folder &#34;full/&#34;, which is not empty"},
  };
  for (const auto& c : cases) {
    // The body is not empty, which is what makes the PUT to "file/" fail, as a folder marker takes
    // no content.
    auto got = send(servertest::Call(c.method, c.target, "new", c.key, {}));
    EXPECT_EQ(got.code(), c.code) << c.method << " " << c.target;
    EXPECT_EQ(servertest::elementText(got.body(), "Code"), c.error) << c.method << " " << c.target;
    if (c.message) {
      EXPECT_EQ(servertest::elementText(got.body(), "Message"), c.message)
          << c.method << " " << c.target;
    }
    EXPECT_EQ(got.body().find(dir.path()), std::string::npos) << "host path leaked: " << got.body();
  }
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/file"), "old");
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/full/x"), "x");
  // Zero, because the two files were put on disk directly and no refused write may be counted.
  EXPECT_EQ(data().WrittenBytes(), 0);
  // No temporary file was left behind.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "data")) {
    EXPECT_EQ(e.path().string().find(".uploading-"), std::string::npos) << e.path();
  }
}

TEST_F(ObjectTest, Delete) {
  // The content type gives the metadata record something to hold, so the deletion has both a file
  // and a record to remove.
  ASSERT_EQ(send(servertest::Call("PUT", "/data/k", "v", RW, {{"Content-Type", "a/b"}})).code(),
            200);
  auto del = send(servertest::Call("DELETE", "/data/k", "", RW, {}));
  EXPECT_EQ(del.code(), 204);
  EXPECT_EQ(del.body(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "data/k"));
  // A record left behind could pass its old type on to a later object of the same name.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/.quarlo-meta/k.json"));
  EXPECT_EQ(send(servertest::Call("DELETE", "/data/k", "", RW, {})).code(),
            204);  // missing: still success
  // The versionId in the query does not turn this into an error; the key is already gone and the
  // answer is still 204.
  EXPECT_EQ(send(servertest::Call("DELETE", "/data/k?versionId=x", "", RW, {})).code(), 204);
  EXPECT_EQ(send(servertest::Call("GET", "/data/k", "", RO, {})).code(), 404);
}

}  // namespace
}  // namespace quarlo::s3api
