// CopyObject and RenameObject through the front end, and parseCopySource.
#include "s3api/copy_rename.h"

#include "server_fixture.h"
#include "util/digest.h"

namespace quarlo::s3api {
namespace {

using servertest::RO;
using servertest::RW;

// parseCopySource is tested directly with a table; CopyObject and RenameObject are tested by
// requests to a running server, followed by HEAD requests and a look at the file on disk. The
// fixture stores data/src with the body "source", type text/plain and x-amz-meta-a 1, and the
// later expectations rest on those values. Within a test the cases share one server, so a case
// sees what earlier ones left; the rename table depends on that order.
TEST(ParseCopySource, Table) {
  // The first case traced: one leading "/" is dropped, "?x=1" is cut off, the first remaining "/"
  // splits bucket from key, and %20 becomes a space, giving "src-bucket" and "dir/a b.txt". A "+"
  // also becomes a space, while a malformed escape such as %zz is kept as it stands. An empty key
  // makes the source unusable, but an empty bucket does not.
  struct Case {
    const char* in;
    std::optional<copySourceName> want;  // nullopt: unusable
  } cases[] = {
      {"/src-bucket/dir/a%20b.txt?x=1", copySourceName{"src-bucket", "dir/a b.txt"}},
      {"bucket/a+b", copySourceName{"bucket", "a b"}},
      {"bucket/%zz", copySourceName{"bucket", "%zz"}},
      {"bucket/a%2Fb", copySourceName{"bucket", "a/b"}},
      {"bucket/a/b/c", copySourceName{"bucket", "a/b/c"}},
      {"/bucket/key?versionId=3", copySourceName{"bucket", "key"}},
      {"bucket/k?", copySourceName{"bucket", "k"}},
      {"bucket", std::nullopt},
      {"bucket/", std::nullopt},
      {"/bucket", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"bucket?x/y", std::nullopt},          // the "/" is past the "?"
      {"//key", copySourceName{"", "key"}},  // only one leading "/" is dropped
      {"/bucket/%", copySourceName{"bucket", "%"}},
      {"my%2Dbucket/k", copySourceName{"my-bucket", "k"}},
  };
  for (const auto& c : cases) {
    auto got = parseCopySource(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in;
    // Both sides are nullopt at this point, so there is nothing to dereference or compare.
    if (!got) continue;
    EXPECT_EQ(got->bucket, c.want->bucket) << c.in;
    EXPECT_EQ(got->key, c.want->key) << c.in;
  }
}

// Adds the source object that the copy and rename tests start from. It has a type and a metadata
// value of its own, so a test can tell kept metadata from replaced metadata.
class CopyRenameTest : public servertest::ServerFixture {
 protected:
  // The base SetUp must run first, since send needs the server it creates. If the PUT fails, the
  // ASSERT ends the set-up and the test body does not run.
  void SetUp() override {
    servertest::ServerFixture::SetUp();
    ASSERT_EQ(send(servertest::Call("PUT", "/data/src", "source", RW,
                                    {{"Content-Type", "text/plain"}, {"x-amz-meta-a", "1"}}))
                  .code(),
              200);
  }
  storage::Bucket& data() { return *server->Buckets().at("data"); }
};

TEST_F(CopyRenameTest, CopyKeepsOrReplacesMetadata) {
  struct Case {
    const char* directive;  // nullptr: no header
    const char* wantType;
    const char* wantMeta;  // value of X-Amz-Meta-A, "" when absent
  } cases[] = {
      {nullptr, "text/plain", "1"},
      {"replace", "text/plain", "1"},  // only exactly REPLACE replaces
      {"COPY", "text/plain", "1"},
      {"REPLACE", "image/png", "2"},
  };
  // Read after SetUp has stored src, so the loop measures just what the copies add.
  std::int64_t written = data().WrittenBytes();
  for (const auto& c : cases) {
    // Each request brings its own type and metadata, also where the source's should be kept. Those
    // cases therefore prove that the request's values are ignored unless the directive is exactly
    // REPLACE.
    std::vector<std::pair<std::string, std::string>> h{
        {"x-amz-copy-source", "/data/src"}, {"Content-Type", "image/png"}, {"x-amz-meta-a", "2"}};
    // nullptr leaves the header out altogether, which is not the same request as one with an empty
    // value.
    if (c.directive) h.emplace_back("x-amz-metadata-directive", c.directive);
    auto res = send(servertest::Call("PUT", "/data/dst", "", RW, h));
    ASSERT_EQ(res.code(), 200) << res.body();
    // The ETag is the MD5 of the content and so does not change with the metadata. Its quotes
    // appear as &#34; because they stand inside XML text.
    const std::string etag = "&#34;" + util::md5Hex("source") + "&#34;";
    // The LastModified value depends on the time of the copy, so the body is compared up to that
    // value here and from its closing "Z" below.
    EXPECT_TRUE(res.body().starts_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<CopyObjectResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<ETag>" +
        etag + "</ETag><LastModified>"))
        << res.body();
    EXPECT_TRUE(res.body().ends_with("Z</LastModified></CopyObjectResult>")) << res.body();
    // "source" has 6 bytes. A copy counts in full even when it overwrites a dst with the same
    // content, so the four cases add 24.
    written += 6;
    EXPECT_EQ(data().WrittenBytes(), written);
    auto head = send(servertest::Call("HEAD", "/data/dst", "", RO, {}));
    EXPECT_EQ(head.sentHeader().get("Content-Type"), c.wantType)
        << (c.directive ? c.directive : "none");
    EXPECT_EQ(head.sentHeader().get("X-Amz-Meta-A"), c.wantMeta)
        << (c.directive ? c.directive : "none");
  }
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/dst"), "source");
}

TEST_F(CopyRenameTest, CopyOntoItselfWithReplaceChangesOnlyMetadata) {
  // REPLACE takes the metadata from this request, which sends neither a type nor an x-amz-meta
  // header. The type therefore falls back to application/octet-stream and X-Amz-Meta-A disappears,
  // while content and ETag stay.
  auto res = send(servertest::Call(
      "PUT", "/data/src", "", RW,
      {{"x-amz-copy-source", "data/src"}, {"x-amz-metadata-directive", "REPLACE"}}));
  ASSERT_EQ(res.code(), 200) << res.body();
  auto head = send(servertest::Call("HEAD", "/data/src", "", RO, {}));
  EXPECT_EQ(head.sentHeader().get("ETag"), "\"" + util::md5Hex("source") + "\"");
  EXPECT_EQ(head.sentHeader().get("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(head.sentHeader().has("X-Amz-Meta-A"));
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/src"), "source");
}

TEST_F(CopyRenameTest, CopyFailures) {
  // Makes a plain directory with no object behind it, for the two adir cases below.
  dir.mkdir("data/adir");
  struct Case {
    const char* source;
    const char* target;
    std::optional<servertest::Key> key;
    int code;
    // A fragment looked up anywhere in the body, so a case can give the code alone or the code
    // with its message.
    const char* error;
  } cases[] = {
      {"data", "/data/dst", RW, 400,
       "<Code>InvalidArgument</Code><Message>invalid x-amz-copy-source</Message>"},
      {"data/", "/data/dst", RW, 400,
       "<Code>InvalidArgument</Code><Message>invalid x-amz-copy-source</Message>"},
      {"data/missing", "/data/dst", RW, 404,
       "<Code>NoSuchKey</Code><Message>The specified key does not exist</Message>"},
      {"data/src", "/data/dst", RO, 403, "<Code>AccessDenied</Code>"},
      // A directory is no object; the marker of a folder would be "adir/".
      {"data/adir", "/data/dst", RW, 404, "<Code>NoSuchKey</Code>"},
      {"data/adir/", "/data/dst", RW, 404, "<Code>NoSuchKey</Code>"},
      {"data/src", "/data/src/dst", RW, 409,
       "<Code>PathConflict</Code><Message>key &#34;src/dst&#34; needs the folder &#34;src/&#34;, "
       "but &#34;src&#34; is an object</Message>"},
      {"data/src", "/data/dst/", RW, 400, "<Code>InvalidArgument</Code>"},  // content on a marker
      {"data/.quarlo-meta/src.json", "/data/dst", RW, 500, "<Code>InternalError</Code>"},
      {"data/src", "/data/.quarlo-meta/x", RW, 500,
       "<Code>InternalError</Code><Message>invalid object key</Message>"},
  };
  for (const auto& c : cases) {
    auto res =
        send(servertest::Call("PUT", c.target, "", c.key, {{"x-amz-copy-source", c.source}}));
    EXPECT_EQ(res.code(), c.code) << c.source;
    EXPECT_NE(res.body().find(c.error), std::string::npos) << c.source << ": " << res.body();
  }
  // Checked once for the whole table: had any of the failed copies aimed at /data/dst stored
  // something, the file would still be here.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/dst"));
}

TEST_F(CopyRenameTest, CopyAcrossBuckets) {
  // "public" is open to unsigned reading, "data" is not; OTHER is a key of "public" only.
  ASSERT_EQ(send(servertest::Call("PUT", "/public/src", "public source", servertest::OTHER,
                                  {{"Content-Type", "text/html"}}))
                .code(),
            200);
  struct Case {
    const char* name;
    const char* target;
    const char* source;
    servertest::Key key;
    int status;
    const char* code;     // "" on success
    const char* content;  // of the destination afterwards
    const char* type;     // its content type afterwards
  } cases[] = {
      {"own bucket", "/data/dst", "data/src", RW, 200, "", "source", "text/plain"},
      {"web-access bucket", "/data/dst", "/public/src", RW, 200, "", "public source", "text/html"},
      {"own web-access bucket", "/public/dst", "public/src", servertest::OTHER, 200, "",
       "public source", "text/html"},
      {"another private bucket", "/public/dst", "data/src", servertest::OTHER, 403, "AccessDenied",
       "before", "image/gif"},
      {"unknown bucket", "/data/dst", "nosuchbucket/src", RW, 404, "NoSuchBucket", "before",
       "image/gif"},
      {"bucket named only by case", "/data/dst", "DATA/src", RW, 404, "NoSuchBucket", "before",
       "image/gif"},
      {"missing key of a web-access bucket", "/data/dst", "public/nope", RW, 404, "NoSuchKey",
       "before", "image/gif"},
  };
  for (const auto& c : cases) {
    // The destination is written afresh for each case. After a refused copy, "before" and
    // image/gif must still be there, and the result of an earlier successful case cannot pass for
    // this one's.
    ASSERT_EQ(
        send(servertest::Call("PUT", c.target, "before", c.key, {{"Content-Type", "image/gif"}}))
            .code(),
        200);
    // One key has to cover both sides: it must be allowed to write the target, and to read the
    // source unless that bucket has web access. RW can thus copy from public into data, while
    // OTHER may write to public but gets AccessDenied for data/src.
    auto res =
        send(servertest::Call("PUT", c.target, "", c.key, {{"x-amz-copy-source", c.source}}));
    EXPECT_EQ(res.code(), c.status) << c.name << ": " << res.body();
    EXPECT_EQ(servertest::elementText(res.body(), "Code"), c.code) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(servertest::elementText(res.body(), "ETag"),
                "&#34;" + util::md5Hex(c.content) + "&#34;")
          << c.name;
    }
    // The leading "/" is cut so that the target names a path below dir; joining an absolute path
    // to a std::filesystem::path would replace the left side.
    EXPECT_EQ(quarlo::testing::readFile(dir / (std::string(c.target).substr(1))), c.content)
        << c.name;
    // Content and metadata are checked separately, since a refused copy must leave the
    // destination's type and ETag alone as well as its bytes.
    auto head = send(servertest::Call("HEAD", c.target, "", c.key, {}));
    EXPECT_EQ(head.sentHeader().get("Content-Type"), c.type) << c.name;
    EXPECT_EQ(head.sentHeader().get("ETag"), "\"" + util::md5Hex(c.content) + "\"") << c.name;
  }
}

TEST_F(CopyRenameTest, Rename) {
  // Order matters. The failing cases come first and leave src and taken in place; the later ones
  // move src onto taken and then taken to dir/new, after which neither old name exists.
  struct Case {
    // The source names a key in the target's bucket, with or without a leading "/". %72 is "r", so
    // a decoded "/s%72c" would find src; the 404 proves that the name is taken literally.
    // x-amz-if-none-match guards the destination just when it is *, so the value "x" in quotes
    // lets taken be replaced.
    std::vector<std::pair<std::string, std::string>> headers;
    const char* target;
    int code;
    const char* error;  // "" on success
  } cases[] = {
      {{},
       "/data/new",
       400,
       "<Code>InvalidArgument</Code><Message>x-amz-rename-source is required</Message>"},
      {{{"x-amz-rename-source", "/"}}, "/data/new", 400, "x-amz-rename-source is required"},
      {{{"x-amz-rename-source", "/missing"}}, "/data/new", 404, "<Code>NoSuchKey</Code>"},
      {{{"x-amz-rename-source", "/s%72c"}},
       "/data/new",
       404,
       "<Code>NoSuchKey</Code>"},  // not decoded
      {{{"x-amz-rename-source", "src"}, {"x-amz-if-none-match", "*"}},
       "/data/taken",
       412,
       "<Code>PreconditionFailed</Code><Message>destination key already exists</Message>"},
      {{{"x-amz-rename-source", "../x"}}, "/data/new", 500, "<Code>InternalError</Code>"},
      {{{"x-amz-rename-source", "/src"}}, "/data/src", 200, ""},  // onto itself
      {{{"x-amz-rename-source", "/src"}, {"x-amz-if-none-match", "\"x\""}}, "/data/taken", 200, ""},
      {{{"x-amz-rename-source", "taken"}, {"x-amz-if-none-match", "*"}}, "/data/dir/new", 200, ""},
  };
  // taken must exist before the loop, or the 412 case would have no destination to collide with
  // and would rename src.
  ASSERT_EQ(send(servertest::Call("PUT", "/data/taken", "old", RW, {})).code(), 200);
  for (const auto& c : cases) {
    auto res =
        send(servertest::Call("PUT", std::string(c.target) + "?renameObject", "", RW, c.headers));
    EXPECT_EQ(res.code(), c.code) << c.target << ": " << res.body();
    // An empty error string marks a success, and a successful rename answers with an empty body.
    if (*c.error) {
      EXPECT_NE(res.body().find(c.error), std::string::npos) << res.body();
    } else {
      EXPECT_EQ(res.body(), "");
    }
  }
  // src moved onto taken (replacing it), then taken moved to dir/new.
  EXPECT_FALSE(std::filesystem::exists(dir / "data/src"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/taken"));
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/dir/new"), "source");
  // Type and metadata must follow the content through both moves; they are still the ones SetUp
  // gave to src.
  auto head = send(servertest::Call("HEAD", "/data/dir/new", "", RO, {}));
  EXPECT_EQ(head.sentHeader().get("Content-Type"), "text/plain");
  EXPECT_EQ(head.sentHeader().get("X-Amz-Meta-A"), "1");
  // Renaming needs write access. The source exists here, so the 403 comes from the read-only key.
  EXPECT_EQ(send(servertest::Call("PUT", "/data/x?renameObject", "", RO,
                                  {{"x-amz-rename-source", "dir/new"}}))
                .code(),
            403);
}

}  // namespace
}  // namespace quarlo::s3api
