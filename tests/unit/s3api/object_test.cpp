// GetObject, HeadObject, PutObject and DeleteObject through the front end.
#include <sys/stat.h>

#include "handler_fixture.h"
#include "util/digest.h"

namespace quarlo::s3api {
namespace {

using testing::kAnonymous;
using testing::kRO;
using testing::kRW;

class ObjectTest : public testing::HandlerTest {
 protected:
  storage::Bucket& data() { return *srv->Buckets().at("data"); }
  std::string errorCode(const testing::Response& r) {
    auto b = r.body.find("<Code>"), e = r.body.find("</Code>");
    return b == std::string::npos ? "" : r.body.substr(b + 6, e - b - 6);
  }
  std::string errorMessage(const testing::Response& r) {
    auto b = r.body.find("<Message>"), e = r.body.find("</Message>");
    return b == std::string::npos ? "" : r.body.substr(b + 9, e - b - 9);
  }
};

TEST_F(ObjectTest, PutThenGetHeadWithMetadata) {
  auto put = call("PUT", "/data/dir/obj.txt", kRW,
                  {{"Content-Type", "text/plain"},
                   {"X-Amz-Meta-Color", "red"},
                   {"x-amz-meta-SIZE", "1"},
                   {"x-amz-meta-size", "2"},  // the first value wins
                   {"x-amz-meta-", "empty"},
                   {"x-amz-meta-my-key", "v"}},
                  "0123456789");
  ASSERT_EQ(put.code, 200) << put.body;
  EXPECT_EQ(put.headers.get("ETag"), "\"" + util::md5Hex("0123456789") + "\"");
  EXPECT_EQ(put.body, "");
  EXPECT_EQ(read("data/dir/obj.txt"), "0123456789");
  EXPECT_EQ(data().WrittenBytes(), 10);

  for (const char* method : {"GET", "HEAD"}) {
    auto got = call(method, "/data/dir/obj.txt", kRO);
    EXPECT_EQ(got.code, 200) << method;
    EXPECT_EQ(got.headers.get("ETag"), put.headers.get("ETag"));
    EXPECT_EQ(got.headers.get("Content-Type"), "text/plain");
    EXPECT_EQ(got.headers.get("Content-Length"), "10");
    EXPECT_EQ(got.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(got.headers.get("X-Amz-Meta-Color"), "red");
    EXPECT_EQ(got.headers.get("X-Amz-Meta-Size"), "1");
    EXPECT_EQ(got.headers.get("X-Amz-Meta-My-Key"), "v");
    EXPECT_EQ(got.headers.get("X-Amz-Meta-"), "empty");
    EXPECT_TRUE(got.headers.get("Last-Modified").ends_with(" GMT")) << got.headers.get("Last-Modified");
    EXPECT_FALSE(got.headers.has("Content-Range"));
  }
  EXPECT_EQ(call("GET", "/data/dir/obj.txt", kRO).body, "0123456789");
  EXPECT_EQ(data().ReadBytes(), 20);  // two GETs, HEAD reads nothing
}

TEST_F(ObjectTest, PutWithoutTypeOrMetadataAndEmptyBody) {
  auto put = call("PUT", "/data/empty", kRW);
  ASSERT_EQ(put.code, 200);
  EXPECT_EQ(put.headers.get("ETag"), "\"d41d8cd98f00b204e9800998ecf8427e\"");
  EXPECT_EQ(data().WrittenBytes(), 0);
  const std::string record = read("data/.quarlo-meta/empty.json");
  EXPECT_EQ(record.find("content_type"), std::string::npos) << record;
  EXPECT_EQ(record.find("user_metadata"), std::string::npos) << record;
  auto got = call("GET", "/data/empty", kRO, {{"Range", "bytes=0-0"}});
  EXPECT_EQ(got.code, 200);  // no range of an empty object
  EXPECT_EQ(got.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.headers.get("Content-Length"), "0");
  EXPECT_EQ(got.body, "");
}

TEST_F(ObjectTest, Ranges) {
  dir.write("public/ten", "0123456789");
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
  std::int64_t sent = 0;
  for (const auto& c : cases) {
    auto got = call("GET", "/public/ten", kAnonymous, {{"Range", c.range}});
    EXPECT_EQ(got.code, c.code) << c.range;
    EXPECT_EQ(got.body, c.body) << c.range;
    EXPECT_EQ(got.headers.get("Content-Length"), std::to_string(std::string_view(c.body).size()))
        << c.range;
    EXPECT_EQ(got.headers.get("Content-Range"), c.contentRange) << c.range;
    sent += static_cast<std::int64_t>(got.body.size());
  }
  EXPECT_EQ(srv->Buckets().at("public")->ReadBytes(), sent);
  // HEAD does not evaluate ranges.
  auto head = call("HEAD", "/public/ten", kAnonymous, {{"Range", "bytes=0-0"}});
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.headers.get("Content-Length"), "10");
}

TEST_F(ObjectTest, ReadFailures) {
  dir.write("data/file", "f");
  dir.mkdir("data/dir");
  struct Case {
    const char* target;
    testing::Key key;
    int code;
    const char* error;
    const char* message;
  } cases[] = {
      {"/data/missing", kRO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/data/dir", kRO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/data/.quarlo-meta/file.json", kRO, 404, "NoSuchKey", "The specified key does not exist"},
      {"/data/", kRO, 400, "InvalidRequest", "object key is required"},
      {"/nope/file", kRO, 404, "NoSuchBucket", "The specified bucket does not exist"},
      {"/data/file", kAnonymous, 403, "AccessDenied", "Access Denied"},
      {"/public/file", kRO, 403, "SignatureDoesNotMatch",
       "The request signature we calculated does not match the signature you provided"},
      {"/data/file/below", kRO, 500, "InternalError", nullptr},  // a path through a file
  };
  for (const auto& c : cases) {
    auto got = call("GET", c.target, c.key);
    EXPECT_EQ(got.code, c.code) << c.target;
    EXPECT_EQ(errorCode(got), c.error) << c.target;
    if (c.message) {
      EXPECT_EQ(errorMessage(got), c.message) << c.target;
    }
    EXPECT_EQ(got.body.find(dir.path()), std::string::npos) << "host path leaked: " << got.body;
    // HEAD answers with the status alone; every storage failure is a 404.
    auto head = call("HEAD", c.target, c.key);
    EXPECT_EQ(head.code, c.code == 500 ? 404 : c.code) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    EXPECT_FALSE(head.headers.has("Content-Type")) << c.target;
  }
}

TEST_F(ObjectTest, WriteFailuresLeaveEverythingInPlace) {
  dir.write("data/file", "old");
  dir.write("data/full/x", "x");
  struct Case {
    const char* method;
    const char* target;
    testing::Key key;
    int code;
    const char* error;
    const char* message;  // nullptr: not compared
  } cases[] = {
      {"PUT", "/data/file", kRO, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/data/file", kAnonymous, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/public/file", kAnonymous, 403, "AccessDenied", "Access Denied"},
      {"DELETE", "/data/file", kRO, 403, "AccessDenied", "Access Denied"},
      {"PUT", "/data/", kRW, 400, "InvalidRequest", "object key is required"},
      {"PUT", "/data/.quarlo-meta/x", kRW, 400, "InvalidArgument", "invalid object key"},
      {"DELETE", "/data/.quarlo-meta/x", kRW, 500, "InternalError", "invalid object key"},
      {"PUT", "/data/file/below", kRW, 500, "InternalError", nullptr},
      {"PUT", "/data/full", kRW, 500, "InternalError", nullptr},  // names a directory
      {"DELETE", "/data/full", kRW, 500, "InternalError", nullptr},  // non-empty directory
  };
  for (const auto& c : cases) {
    auto got = call(c.method, c.target, c.key, {}, "new");
    EXPECT_EQ(got.code, c.code) << c.method << " " << c.target;
    EXPECT_EQ(errorCode(got), c.error) << c.method << " " << c.target;
    if (c.message) {
      EXPECT_EQ(errorMessage(got), c.message) << c.method << " " << c.target;
    }
    EXPECT_EQ(got.body.find(dir.path()), std::string::npos) << "host path leaked: " << got.body;
  }
  EXPECT_EQ(read("data/file"), "old");
  EXPECT_EQ(read("data/full/x"), "x");
  EXPECT_EQ(data().WrittenBytes(), 0);
  // No temporary file was left behind.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "data")) {
    EXPECT_EQ(e.path().string().find(".uploading-"), std::string::npos) << e.path();
  }
}

TEST_F(ObjectTest, Delete) {
  ASSERT_EQ(call("PUT", "/data/k", kRW, {{"Content-Type", "a/b"}}, "v").code, 200);
  auto del = call("DELETE", "/data/k", kRW);
  EXPECT_EQ(del.code, 204);
  EXPECT_EQ(del.body, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "data/k"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/.quarlo-meta/k.json"));
  EXPECT_EQ(call("DELETE", "/data/k", kRW).code, 204);  // missing: still success
  EXPECT_EQ(call("DELETE", "/data/k?versionId=x", kRW).code, 204);
  EXPECT_EQ(call("GET", "/data/k", kRO).code, 404);
}

}  // namespace
}  // namespace quarlo::s3api
