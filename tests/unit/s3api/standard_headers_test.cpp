// Stored standard headers (PutObject, CopyObject, multipart uploads) and the response-*
// overrides of a read.
#include "server_fixture.h"
#include "util/digest.h"

namespace quarlo::s3api {
namespace {

using servertest::Call;
using servertest::elementText;
using servertest::OTHER;
using servertest::RO;
using servertest::RW;

// expectStored walks this list to decide which headers to check, and ResponseOverrides relies on
// Cache-Control being the first entry.
const Call::HeaderList kStandard = {{"Cache-Control", "public, max-age=3600"},
                                    {"Content-Disposition", "attachment; filename=\"r.txt\""},
                                    {"Content-Encoding", "gzip"},
                                    {"Content-Language", "de-DE"},
                                    {"Expires", "Thu, 01 Dec 2094 16:00:00 GMT"}};

class StandardHeadersTest : public servertest::ServerFixture {
 protected:
  // Every standard header of a GET and a HEAD of `target` equals `want` (empty: absent).
  void expectStored(const std::string& target, const Call::HeaderList& want) {
    // Both methods run the same checks, so HEAD has to report the headers that GET would send.
    for (const char* method : {"GET", "HEAD"}) {
      auto got = send(Call(method, target, "", RO));
      ASSERT_EQ(got.code(), 200) << method << " " << target << ": " << got.body();
      for (const auto& [name, value] : kStandard) {
        // Stays empty unless `want` lists the header. With {Cache-Control: no-store},
        // Cache-Control must be "no-store" while Expires and the other three must be absent.
        std::string expected;
        for (const auto& [n, v] : want) {
          if (n == name) expected = v;
        }
        // Presence is checked apart from the value, because a header sent with an empty value must
        // not pass for an absent one.
        EXPECT_EQ(got.sentHeader().has(name), !expected.empty()) << method << " " << name;
        EXPECT_EQ(got.sentHeader().get(name), expected) << method << " " << target << " " << name;
      }
    }
  }
};

TEST_F(StandardHeadersTest, PutKeepsThemAndARecordWithoutThemStaysPlain) {
  ASSERT_EQ(send(Call("PUT", "/data/a.js", "x", RW, kStandard)).code(), 200);
  expectStored("/data/a.js", kStandard);
  ASSERT_EQ(send(Call("PUT", "/data/plain", "x", RW)).code(), 200);
  expectStored("/data/plain", {});
  // The record is compared whole: headers that were not given must be left out of it, not written
  // as empty strings.
  EXPECT_EQ(quarlo::testing::readFile(dir / "data/.quarlo-meta/plain.json"),
            "{\"etag\":\"" + util::md5Hex("x") + "\"}");
}

TEST_F(StandardHeadersTest, CopyFollowsTheMetadataDirective) {
  ASSERT_EQ(send(Call("PUT", "/data/src", "x", RW, kStandard)).code(), 200);
  // Without a directive the source's headers are copied and the request's own are dropped, so
  // "no-store" must not show up.
  ASSERT_EQ(send(Call("PUT", "/data/copy", "", RW,
                      {{"x-amz-copy-source", "/data/src"}, {"Cache-Control", "no-store"}}))
                .code(),
            200);
  expectStored("/data/copy", kStandard);
  // REPLACE takes the whole set from the request. Nothing is merged, so the source's other four
  // headers are gone.
  ASSERT_EQ(send(Call("PUT", "/data/replaced", "", RW,
                      {{"x-amz-copy-source", "/data/src"},
                       {"x-amz-metadata-directive", "REPLACE"},
                       {"Cache-Control", "no-store"}}))
                .code(),
            200);
  expectStored("/data/replaced", {{"Cache-Control", "no-store"}});
}

TEST_F(StandardHeadersTest, MultipartUploadTakesThemFromCreate) {
  // The headers go with this request alone. The part and the completion are sent without them, so
  // what the object ends up with must have been kept with the upload.
  auto created = send(Call("POST", "/data/big?uploads", "", RW, kStandard));
  ASSERT_EQ(created.code(), 200) << created.body();
  const std::string id = elementText(created.body(), "UploadId");
  auto part = send(Call("PUT", "/data/big?partNumber=1&uploadId=" + id, "hello", RW));
  ASSERT_EQ(part.code(), 200) << part.body();
  // The ETag is passed on just as the part's reply gave it, as the completion has to name the
  // stored part.
  const std::string doc = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" +
                          part.sentHeader().get("ETag") + "</ETag></Part></CompleteMultipartUpload>";
  auto done = send(Call("POST", "/data/big?uploadId=" + id, doc, RW));
  ASSERT_EQ(done.code(), 200) << done.body();
  expectStored("/data/big", kStandard);
}

TEST_F(StandardHeadersTest, ResponseOverrides) {
  // kStandard[0] gives the object a stored Cache-Control, so that one of the overrides below has
  // something to replace.
  ASSERT_EQ(send(Call("PUT", "/data/doc", "x", RW, {{"Content-Type", "text/plain"}, kStandard[0]}))
                .code(),
            200);
  ASSERT_EQ(send(Call("PUT", "/public/doc", "x", OTHER)).code(), 200);
  // The values are percent-encoded as in a real query: attachment%3B%20filename%3D%22report.pdf%22
  // must come back as attachment; filename="report.pdf".
  const std::string all =
      "response-content-type=application%2Fpdf&response-content-language=fr"
      "&response-expires=0&response-cache-control=no-cache"
      "&response-content-disposition=attachment%3B%20filename%3D%22report.pdf%22"
      "&response-content-encoding=identity";
  for (const char* method : {"GET", "HEAD"}) {
    auto got = send(Call(method, "/data/doc?" + all, "", RO));
    ASSERT_EQ(got.code(), 200) << method << got.body();
    const util::Headers& h = got.sentHeader();
    EXPECT_EQ(h.get("Content-Type"), "application/pdf");
    EXPECT_EQ(h.get("Content-Language"), "fr");
    EXPECT_EQ(h.get("Expires"), "0");
    EXPECT_EQ(h.get("Cache-Control"), "no-cache");  // over the stored one
    EXPECT_EQ(h.get("Content-Disposition"), "attachment; filename=\"report.pdf\"");
    EXPECT_EQ(h.get("Content-Encoding"), "identity");
    // The override must take the place of the stored header, not be sent as a second one beside
    // it.
    EXPECT_EQ(h.values("Cache-Control").size(), 1u);
  }
  // Only a signer may shape the reply; an anonymous read without overrides still works.
  auto anonymous = send(Call("GET", "/public/doc?response-content-type=text%2Fhtml", "", {}));
  EXPECT_EQ(anonymous.code(), 400);
  EXPECT_EQ(elementText(anonymous.body(), "Code"), "InvalidRequest");
  EXPECT_EQ(elementText(anonymous.body(), "Message"),
            "Request specific response headers cannot be used for anonymous GET requests.");
  // HEAD is refused as well, and a different override is enough to cause it.
  EXPECT_EQ(send(Call("HEAD", "/public/doc?response-expires=0", "", {})).code(), 400);
  EXPECT_EQ(send(Call("GET", "/public/doc", "", {})).code(), 200);
  // The query that was refused above works once the bucket's own key signs it.
  auto signedPublic = send(Call("GET", "/public/doc?response-content-type=text%2Fhtml", "", OTHER));
  EXPECT_EQ(signedPublic.sentHeader().get("Content-Type"), "text/html");
}

}  // namespace
}  // namespace quarlo::s3api
