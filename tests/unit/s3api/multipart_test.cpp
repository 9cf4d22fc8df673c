// The multipart operations through the front end: documents byte for byte, part
// numbers, completion bodies and error mapping.
#include <gtest/gtest.h>

#include <map>

#include "s3api/server_fixture.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::s3api::servertest {
namespace {

// Exercises multipart uploads from initiation to completion or abort by sending requests to the
// fixture's server and comparing status, headers, XML replies, stored objects and byte counters.
// The upload ID returned on initiation ties the steps together: it goes into the query of each
// later request, and the server works on the key recorded with it, whatever key the path names.
// Expected completion bodies and multipart ETags are built by two free helpers from part contents,
// so a test that changes a part must change the contents it feeds them. Each test starts its own
// uploads, but cases in one table share an upload, so a refused request must leave it usable for
// the next.
class Multipart : public ServerFixture {
 protected:
  // Starts an upload of `key` (as sent in the path) and returns its ID.
  std::string create(const std::string& key, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The key goes into the path unescaped, so callers pass it percent-encoded: "b%2Bc" starts an
    // upload for b+c.
    auto w = send({"POST", "/data/" + key + "?uploads", "", RW, std::move(headers)});
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. A failed start therefore carries on with whatever ID
    // the reply yields.
    EXPECT_EQ(w.code(), 200) << w.body();
    return elementText(w.body(), "UploadId");
  }
  // The number is text so that malformed values such as "1.5" or an empty one can be sent. The
  // path names k for each upload, which also works for uploads started under another key because
  // the ID decides.
  http::ResponseRecorder upload(const std::string& id, const std::string& number, const std::string& body,
                                std::optional<Key> key = RW) {
    return send({"PUT", "/data/k?partNumber=" + number + "&uploadId=" + id, body, key});
  }
  // The key affects the path alone. Passing one that differs from the upload's own shows that the
  // object is stored under the recorded key.
  http::ResponseRecorder complete(const std::string& id, const std::string& body,
                                  const std::string& key = "k") {
    return send({"POST", "/data/" + key + "?uploadId=" + id, body});
  }
};

// ETags are inserted as given, without adding quotes or escaping, so the caller chooses the
// quoting under test. An empty list gives a well-formed root without a Part, which the server
// refuses with its own message.
std::string partsDoc(const std::vector<std::pair<int, std::string>>& parts) {
  std::string out = "<CompleteMultipartUpload" + kXmlns + ">";
  for (const auto& [n, etag] : parts) {
    out += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
  }
  return out + "</CompleteMultipartUpload>";
}

// The multipart ETag of parts with the given contents.
std::string multipartETag(const std::vector<std::string>& contents) {
  // The outer MD5 runs over the raw 16-byte digests joined in order, not over their hex text.
  // Three entries hash 48 bytes and end in "-3"; a part listed twice counts twice, and another
  // order gives another ETag.
  std::string digests;
  for (const auto& c : contents) digests += *util::hexDecode(util::md5Hex(c));
  return util::md5Hex(digests) + "-" + std::to_string(contents.size());
}

// Follows one upload through its whole life: initiated, listed empty, filled, listed again,
// completed and gone. The steps build on each other, so none can be moved or dropped without
// changing the later expectations.
TEST_F(Multipart, WholeUploadDocuments) {
  // The key as sent (a//b, its slashes escaped so that the path stays clean) in the
  // initiate result; the cleaned key afterwards.
  auto w = send({"POST", "/data/a%2F%2Fb?uploads", "", RW, {{"Content-Type", "text/plain"}, {"X-Amz-Meta-Color", "red"}}});
  ASSERT_EQ(w.code(), 200);
  const std::string id = elementText(w.body(), "UploadId");
  // The form of the ID is checked on its own because the expected documents below are built with
  // the ID taken from the reply and so could not reveal a malformed one.
  ASSERT_TRUE(lowerHex(id, 32)) << id;
  EXPECT_EQ(w.body(), std::string(kDecl) + "<InitiateMultipartUploadResult" + kXmlns +
                          "><Bucket>data</Bucket><Key>a//b</Key><UploadId>" + id +
                          "</UploadId></InitiateMultipartUploadResult>");

  // No parts yet.
  w = send({"GET", "/data/a/b?uploadId=" + id});
  EXPECT_EQ(w.body(), std::string(kDecl) + "<ListPartsResult" + kXmlns +
                          "><Bucket>data</Bucket><Key>a/b</Key><UploadId>" + id +
                          "</UploadId><MaxParts>10000</MaxParts><IsTruncated>false</IsTruncated>"
                          "</ListPartsResult>");

  // The lengths are 11, 6 and 16 bytes. The two contents for part 2 differ in size, so the listing
  // shows which one was kept.
  const std::string one = "first part ", two = "second", twoAgain = "second, replaced";
  // Part 2 is sent before part 1 and then again, so the ascending listing below cannot come from
  // arrival order, and the second copy has to replace the first.
  for (auto [n, body] : {std::pair{"2", two}, {"1", one}, {"2", twoAgain}}) {
    w = upload(id, n, body);
    EXPECT_EQ(w.code(), 200);
    EXPECT_EQ(w.sentHeader().get("ETag"), "\"" + util::md5Hex(body) + "\"");
    EXPECT_EQ(w.body(), "");
  }
  // The counter covers the bytes received, including those of the part that was replaced: 11 + 6 +
  // 16 = 33, though the parts kept hold 27.
  EXPECT_EQ(server->Buckets().at("data")->WrittenBytes(),
            static_cast<int64_t>(one.size() + two.size() + twoAgain.size()));

  // Parts ascending, the replaced one with its new ETag and size.
  w = send({"GET", "/data/whatever?uploadId=" + id, "", RO});
  ASSERT_EQ(w.code(), 200);
  const std::string body = w.body();
  // Part times are the storage clock's: taken from the reply, checked for their form.
  const std::vector<std::string> stamps = elementTexts(body, "LastModified");
  // The form is 24 characters such as 2025-06-03T14:05:09.123Z, with T at index 10, the point at
  // 19 and Z at 23. The size is tested first so that the indexing stays in range.
  for (const auto& t : stamps) {
    EXPECT_TRUE(t.size() == 24 && t[10] == 'T' && t[19] == '.' && t[23] == 'Z') << t;
  }
  // Must be an ASSERT: the expected document below reads stamps[0] and stamps[1], which would be
  // out of range with fewer entries.
  ASSERT_EQ(stamps.size(), 2u) << body;
  EXPECT_EQ(body, std::string(kDecl) + "<ListPartsResult" + kXmlns + "><Bucket>data</Bucket><Key>a/b</Key>"
                      "<UploadId>" + id + "</UploadId><MaxParts>10000</MaxParts><IsTruncated>false</IsTruncated>"
                      "<Part><PartNumber>1</PartNumber><LastModified>" + stamps[0] + "</LastModified><ETag>&#34;" +
                      util::md5Hex(one) + "&#34;</ETag><Size>11</Size></Part>"
                      "<Part><PartNumber>2</PartNumber><LastModified>" + stamps[1] + "</LastModified><ETag>&#34;" +
                      util::md5Hex(twoAgain) + "&#34;</ETag><Size>16</Size></Part></ListPartsResult>");

  // Completed under the recorded key although the path names another; parts in the
  // order listed, ETags quoted three ways.
  const int64_t written = server->Buckets().at("data")->WrittenBytes();
  // The list names part 2, part 1 and part 2 again, so order and repetition are taken from the
  // request. The ETags come as an entity-quoted, a plainly quoted and a bare value, the number 1
  // has spaces around it, and the root has no namespace; all of it is accepted.
  w = complete(id,
               "<CompleteMultipartUpload><Part><PartNumber>2</PartNumber><ETag>&quot;" + util::md5Hex(twoAgain) +
                   "&quot;</ETag></Part><Part><PartNumber> 1 </PartNumber><ETag>\"" + util::md5Hex(one) +
                   "\"</ETag></Part><Part><PartNumber>2</PartNumber><ETag>" + util::md5Hex(twoAgain) +
                   "</ETag></Part></CompleteMultipartUpload>",
               "other/key");
  ASSERT_EQ(w.code(), 200) << w.body();
  EXPECT_EQ(w.body(), std::string(kDecl) + "<CompleteMultipartUploadResult" + kXmlns +
                          "><Location>http://127.0.0.1:9000/data/a/b</Location><Bucket>data</Bucket><Key>a/b</Key><ETag>&#34;" +
                          multipartETag({twoAgain, one, twoAgain}) + "&#34;</ETag></CompleteMultipartUploadResult>");
  // The object repeats part 2 around part 1, 16 + 11 + 16 = 43 bytes, matching the three digests
  // behind the "-3" ETag above.
  EXPECT_EQ(object("a/b"), twoAgain + one + twoAgain);
  EXPECT_FALSE(object("other/key"));
  EXPECT_EQ(server->Buckets().at("data")->WrittenBytes(), written);

  // The upload is gone.
  w = send({"GET", "/data/a/b?uploadId=" + id});
  EXPECT_EQ(w.code(), 404);
  EXPECT_EQ(elementText(w.body(), "Code"), "NoSuchUpload");
}

// Covers the bounds 1 to 10000 and the values just outside them, non-integers, and the order of
// checks: a bad number is reported even when the upload ID is unknown too.
TEST_F(Multipart, PartNumbers) {
  const std::string id = create("k");
  struct Case {
    std::string number, uploadID;
    int status;
    std::string code;
  } cases[] = {
      {"0", id, 400, "InvalidArgument"},
      {"10001", id, 400, "InvalidArgument"},
      {"x", id, 400, "InvalidArgument"},
      {"", id, 400, "InvalidArgument"},
      {"1.5", id, 400, "InvalidArgument"},
      {"-1", id, 400, "InvalidArgument"},
      {"0", "unknown", 400, "InvalidArgument"},  // checked before the upload
      {"10000", id, 200, ""},
      {"%2B1", id, 200, ""},  // +1
      {"1", "unknown", 404, "NoSuchUpload"},
      {"1", "", 404, "NoSuchUpload"},
      {"1", "ABCDEF0123456789ABCDEF0123456789", 404, "NoSuchUpload"},
  };
  // Accepted uploads answer with an empty body, for which elementText gives "", so the same Code
  // comparison serves success and failure. An empty ID and one in upper-case hex are reported as
  // unknown uploads, not as bad arguments.
  for (const auto& c : cases) {
    auto w = upload(c.uploadID, c.number, "data");
    EXPECT_EQ(w.code(), c.status) << c.number << " " << c.uploadID;
    EXPECT_EQ(elementText(w.body(), "Code"), c.code) << c.number;
    if (c.code == "InvalidArgument") {
      EXPECT_EQ(elementText(w.body(), "Message"), "invalid partNumber");
    }
  }
}

TEST_F(Multipart, CompletionFailures) {
  const std::string id = create("k");
  // A real part 1 exists before the table runs, so a case such as the wrong ETag fails for its own
  // reason and not because nothing was uploaded.
  auto w = upload(id, "1", "one");
  ASSERT_EQ(w.code(), 200);
  const std::string etag = util::md5Hex("one");
  std::string upper = etag;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold. The result shows that ETags are compared with
  // regard to case.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // The cases separate a body that cannot be read from one that names parts which do not match.
  // PartNumber "x" is MalformedXML, while an empty PartNumber is read as 0 and fails later as
  // InvalidPart. The unknown upload gets a valid body, so its 404 is due to the ID alone.
  struct Case {
    std::string name, uploadID, body;
    int status;
    std::string code, message;
  } cases[] = {
      {"empty body", id, "", 400, "MalformedXML", "The XML you provided was not well-formed"},
      {"other root", id, "<Complete><Part/></Complete>", 400, "MalformedXML",
       "The XML you provided was not well-formed"},
      {"PartNumber not an integer", id, "<CompleteMultipartUpload><Part><PartNumber>x</PartNumber><ETag>" + etag +
                                            "</ETag></Part></CompleteMultipartUpload>",
       400, "MalformedXML", "The XML you provided was not well-formed"},
      {"no Part", id, partsDoc({}), 400, "MalformedXML", "at least one Part is required"},
      {"wrong ETag", id, partsDoc({{1, "\"" + util::md5Hex("two") + "\""}}), 400, "InvalidPart",
       "one or more specified parts could not be found"},
      {"ETag in upper case", id, partsDoc({{1, upper}}), 400, "InvalidPart",
       "one or more specified parts could not be found"},
      {"part never uploaded", id, partsDoc({{1, etag}, {3, etag}}), 400, "InvalidPart",
       "one or more specified parts could not be found"},
      {"empty PartNumber is part 0", id, "<CompleteMultipartUpload><Part><PartNumber></PartNumber><ETag>" +
                                             etag + "</ETag></Part></CompleteMultipartUpload>",
       400, "InvalidPart", "one or more specified parts could not be found"},
      {"unknown upload", "0123456789abcdef0123456789abcdef", partsDoc({{1, etag}}), 404, "NoSuchUpload",
       "The specified upload does not exist"},
  };
  // The cases run against the same upload one after the other, so a failure that consumed it would
  // turn the following ones into NoSuchUpload.
  for (const auto& c : cases) {
    w = complete(c.uploadID, c.body);
    EXPECT_EQ(w.code(), c.status) << c.name << ": " << w.body();
    EXPECT_EQ(elementText(w.body(), "Code"), c.code) << c.name;
    EXPECT_EQ(elementText(w.body(), "Message"), c.message) << c.name;
  }
  // Every failure left the upload in place and wrote no object.
  EXPECT_FALSE(object("k"));
  // Completing with the correct ETag, here without quotes, shows that part 1 is still there and
  // unchanged after the failed attempts.
  w = complete(id, partsDoc({{1, etag}}));
  EXPECT_EQ(w.code(), 200) << w.body();
  EXPECT_EQ(object("k"), "one");
}

// A part sent without a length gets 411, and the upload itself must survive with no part recorded.
TEST_F(Multipart, PartWithoutALengthIsRefusedAndClosesTheConnection) {
  const std::string id = create("k");
  Call call("PUT", "/data/k?partNumber=1&uploadId=" + id);
  call.lengthMissing = true;
  auto w = send(call);
  EXPECT_EQ(w.code(), 411);
  EXPECT_EQ(elementText(w.body(), "Code"), "MissingContentLength");
  EXPECT_EQ(elementText(w.body(), "Message"), "You must provide the Content-Length HTTP header.");
  // Without a length the server cannot tell where this body ends and a next request would begin,
  // so the connection cannot be reused.
  EXPECT_EQ(w.sentHeader().get("Connection"), "close");
  w = send({"GET", "/data/k?uploadId=" + id});
  EXPECT_EQ(w.code(), 200);
  EXPECT_TRUE(elementTexts(w.body(), "PartNumber").empty()) << w.body();
}

// Copies parts from existing objects, whole or by range, then mixes them with uploaded parts and
// completes the upload, so that the copied bytes are checked in the final object as well as by
// ETag.
TEST_F(Multipart, UploadPartCopy) {
  std::string source;
  // The 1000 bytes cycle through the alphabet, so a range that starts a few bytes off yields
  // different content and another ETag. Byte 100, for example, is 'w', since 100 % 26 is 22.
  for (int i = 0; i < 1000; ++i) source += static_cast<char>('a' + i % 26);
  ASSERT_EQ(send({"PUT", "/data/src", source}).code(), 200);
  ASSERT_EQ(send({"PUT", "/public/pub", "public bytes", OTHER}).code(), 200);
  const std::string id = create("k");
  // An empty range leaves the range header out, which copies the whole object. An empty uploadID
  // stands for the upload shared by this test, so this helper cannot send an empty ID.
  auto copy = [&](const std::string& number, const std::string& from, const std::string& range,
                  Call::HeaderList extra = {}, std::string uploadID = {}) {
    Call::HeaderList h{{"x-amz-copy-source", from}};
    if (!range.empty()) h.emplace_back("x-amz-copy-source-range", range);
    for (auto& e : extra) h.push_back(std::move(e));
    return send({"PUT",
                 "/data/k?partNumber=" + number + "&uploadId=" + (uploadID.empty() ? id : uploadID),
                 "", RW, std::move(h)});
  };
  const std::string srcETag = "\"" + util::md5Hex(source) + "\"";
  // Ranges include both ends: 100-599 is 500 bytes, and 7-11 of "public bytes" is "bytes". An end
  // beyond the last byte, 999, is an error here and is not cut back, so 990-1000 gives 416, while
  // forms other than first-last give 400. The refused copies use part 7, or the invalid 0, and so
  // do not touch the parts that succeeded.
  struct Case {
    const char* name;
    std::string number, from, range;
    Call::HeaderList extra;
    int status;
    std::string code;
    std::string part;  // the part's bytes on success
  } cases[] = {
      {"whole object", "1", "data/src", "", {}, 200, "", source},
      {"first bytes", "2", "/data/src", "bytes=0-9", {}, 200, "", source.substr(0, 10)},
      {"middle",
       "3",
       "data/src?versionId=x",
       "bytes=100-599",
       {},
       200,
       "",
       source.substr(100, 500)},
      {"last byte", "4", "data/src", "bytes=999-999", {}, 200, "", source.substr(999)},
      {"web-access bucket", "5", "public/pub", "bytes=7-11", {}, 200, "", "bytes"},
      {"source if-match",
       "6",
       "data/src",
       "",
       {{"x-amz-copy-source-if-match", srcETag}},
       200,
       "",
       source},
      {"past the end", "7", "data/src", "bytes=990-1000", {}, 416, "InvalidRange", ""},
      {"start past the end", "7", "data/src", "bytes=1000-1001", {}, 416, "InvalidRange", ""},
      {"suffix form", "7", "data/src", "bytes=-10", {}, 400, "InvalidArgument", ""},
      {"open end", "7", "data/src", "bytes=10-", {}, 400, "InvalidArgument", ""},
      {"reversed", "7", "data/src", "bytes=10-9", {}, 400, "InvalidArgument", ""},
      {"other unit", "7", "data/src", "items=0-9", {}, 400, "InvalidArgument", ""},
      {"two ranges", "7", "data/src", "bytes=0-1,4-5", {}, 400, "InvalidArgument", ""},
      {"signed", "7", "data/src", "bytes=+0-9", {}, 400, "InvalidArgument", ""},
      {"source if-none-match",
       "7",
       "data/src",
       "",
       {{"x-amz-copy-source-if-none-match", srcETag}},
       412,
       "PreconditionFailed",
       ""},
      {"source if-unmodified-since",
       "7",
       "data/src",
       "",
       {{"x-amz-copy-source-if-unmodified-since", "Mon, 01 Jan 2001 00:00:00 GMT"}},
       412,
       "PreconditionFailed",
       ""},
      {"missing source", "7", "data/nope", "", {}, 404, "NoSuchKey", ""},
      {"unknown bucket", "7", "nosuchbucket/src", "", {}, 404, "NoSuchBucket", ""},
      {"no key", "7", "data/", "", {}, 400, "InvalidArgument", ""},
      {"part number", "0", "data/src", "", {}, 400, "InvalidArgument", ""},
      {"unknown upload", "7", "data/src", "", {}, 404, "NoSuchUpload", ""},
  };
  // The map sorts its keys as text, which equals part order only while the numbers have one digit:
  // "10" would come before "2" and the completion list would no longer ascend.
  std::map<std::string, std::string> parts;  // part number: bytes
  // The baseline is read after the source objects were written, so what is added from here on
  // comes from the copies.
  std::int64_t written = server->Buckets().at("data")->WrittenBytes();
  for (auto& c : cases) {
    // The unknown upload is picked by its case name, so renaming that case would make it use the
    // real upload. The ID sent then is 32 times 'f', which has the right form but belongs to no
    // upload.
    auto w = copy(c.number, c.from, c.range, c.extra,
                  std::string(c.name) == "unknown upload" ? std::string(32, 'f') : "");
    EXPECT_EQ(w.code(), c.status) << c.name << ": " << w.body();
    EXPECT_EQ(elementText(w.body(), "Code"), c.code) << c.name;
    // A refused copy adds nothing to the expected parts or bytes, so the counter check after the
    // loop would expose one that had stored data.
    if (c.status != 200) continue;
    // The modification time comes from the server, so the document is compared up to its start and
    // from its final Z on.
    EXPECT_TRUE(w.body().starts_with(std::string(kDecl) + "<CopyPartResult" + kXmlns +
                                     "><ETag>&#34;" + util::md5Hex(c.part) +
                                     "&#34;</ETag><LastModified>"))
        << c.name << ": " << w.body();
    EXPECT_TRUE(w.body().ends_with("Z</LastModified></CopyPartResult>")) << w.body();
    parts[c.number] = c.part;
    // Copied bytes count as written just like uploaded ones, and a range counts by its own length,
    // not by that of the source.
    written += static_cast<std::int64_t>(c.part.size());
  }
  EXPECT_EQ(server->Buckets().at("data")->WrittenBytes(), written);

  // A copied part replaces an uploaded one of its number, and the other way round.
  ASSERT_EQ(upload(id, "1", "uploaded").code(), 200);
  // Part 1 has by now been copied, uploaded and copied again, and the last write wins: "abc", the
  // first three bytes of the source. Part 6 goes the other way and ends as the uploaded text.
  ASSERT_EQ(copy("1", "data/src", "bytes=0-2").code(), 200);
  parts["1"] = source.substr(0, 3);
  ASSERT_EQ(copy("6", "data/src", "").code(), 200);
  ASSERT_EQ(upload(id, "6", "uploaded six").code(), 200);
  parts["6"] = "uploaded six";

  std::vector<std::pair<int, std::string>> listed;
  std::vector<std::string> contents;
  std::string whole;
  // The three collections are filled in the same pass so that the ETags listed, the digests behind
  // the multipart ETag and the joined bytes share one order. The six parts make 3 + 10 + 500 + 1 +
  // 5 + 12 = 531 bytes.
  for (const auto& [n, bytes] : parts) {
    listed.emplace_back(std::stoi(n), "\"" + util::md5Hex(bytes) + "\"");
    contents.push_back(bytes);
    whole += bytes;
  }
  auto done = complete(id, partsDoc(listed));
  ASSERT_EQ(done.code(), 200) << done.body();
  // elementText returns the text as it stands in the XML, so the quotes are expected in their
  // escaped form.
  EXPECT_EQ(elementText(done.body(), "ETag"), "&#34;" + multipartETag(contents) + "&#34;");
  EXPECT_EQ(object("k"), whole);
}

TEST_F(Multipart, UploadPartCopyAccess) {
  // OTHER writes to "public" and may not read the private "data".
  ASSERT_EQ(send({"PUT", "/data/src", "private"}).code(), 200);
  auto w = send({"POST", "/public/k?uploads", "", OTHER});
  ASSERT_EQ(w.code(), 200);
  const std::string id = elementText(w.body(), "UploadId");
  // The target is one that OTHER may write to, so the refusal in the first case can only come from
  // reading the source.
  const std::string target = "/public/k?partNumber=1&uploadId=" + id;
  // A copy needs write access to the target and read access to the source. The read-only case uses
  // an ID from an upload in the other bucket and still gets 403, and the unsigned case names a
  // source this test did not create and gets 403, not 404.
  const Expect cases[] = {
      {"another private bucket",
       {"PUT", target, "", OTHER, {{"x-amz-copy-source", "data/src"}}},
       403,
       "AccessDenied",
       "Access Denied"},
      {"read-only key",
       {"PUT", "/data/k?partNumber=1&uploadId=" + id, "", RO, {{"x-amz-copy-source", "data/src"}}},
       403,
       "AccessDenied"},
      {"unsigned",
       {"PUT", target, "", std::nullopt, {{"x-amz-copy-source", "public/x"}}},
       403,
       "AccessDenied"},
  };
  expectAll(cases);
  w = send({"GET", "/public/k?uploadId=" + id, "", OTHER});
  // The refused copies that aimed at this upload must not have left a part behind.
  EXPECT_EQ(elementTexts(w.body(), "Part").size(), 0u) << w.body();
}

TEST_F(Multipart, AbortAndAccess) {
  const std::string id = create("k");
  // The order of the entries matters: the refused requests come first and must leave the upload
  // alive, so that "abort" finds it and gets 204, after which the same ID is unknown. The
  // completion with ETag "x" gets 403 and not InvalidPart, so access is decided before the parts
  // are looked at.
  const Expect cases[] = {
      {"create with a read-only key", {"POST", "/data/k?uploads", "", RO}, 403, "AccessDenied"},
      {"upload with a read-only key", {"PUT", "/data/k?partNumber=1&uploadId=" + id, "x", RO}, 403,
       "AccessDenied"},
      {"complete with a read-only key", {"POST", "/data/k?uploadId=" + id, partsDoc({{1, "x"}}), RO}, 403,
       "AccessDenied"},
      {"abort with a read-only key", {"DELETE", "/data/k?uploadId=" + id, "", RO}, 403, "AccessDenied"},
      {"list unsigned", {"GET", "/data/k?uploadId=" + id, "", std::nullopt}, 403, "AccessDenied"},
      {"on the bucket", {"POST", "/data/?uploads"}, 403, "AccessDenied"},  // "/data/" is the bucket
      {"unknown bucket", {"POST", "/nosuch/k?uploads"}, 404, "NoSuchBucket"},
      {"invalid key", {"POST", "/data/%2E%2E/x?uploads"}, 500, "InternalError"},
      {"abort", {"DELETE", "/data/k?uploadId=" + id}, 204, ""},
      {"abort again", {"DELETE", "/data/k?uploadId=" + id}, 404, "NoSuchUpload"},
      {"list after abort", {"GET", "/data/k?uploadId=" + id}, 404, "NoSuchUpload"},
      {"abort malformed ID", {"DELETE", "/data/k?uploadId=.."}, 404, "NoSuchUpload"},
  };
  expectAll(cases);
}

TEST_F(Multipart, ListMultipartUploadsDocument) {
  // b+c is started first although it sorts after the a/ keys, so the listings below show order by
  // key and not by start time. It also carries the checksum algorithm that the document has to
  // report.
  const std::string b = create("b%2Bc", {{"x-amz-checksum-algorithm", "CRC32"}});
  const std::string a1 = create("a/1");
  const std::string a2 = create("a/2");
  const std::string c = create("c");
  // The limit of 2 counts the common prefix a/ as one entry and b+c as the other. c is left over,
  // hence IsTruncated is true and the next markers name b+c and its ID.
  auto w = send({"GET", "/data?uploads&delimiter=/&max-uploads=2", "", RO});
  ASSERT_EQ(w.code(), 200) << w.body();
  // The bucket's owner initiated and owns every upload.
  const std::string owner = "<ID>" + util::sha256Hex("quarlo bucket owner\ndata") +
                            "</ID><DisplayName>data</DisplayName>";
  const std::string initiated = elementText(w.body(), "Initiated");
  ASSERT_EQ(initiated.size(), 24u) << w.body();  // 2025-06-03T14:05:09.123Z
  EXPECT_EQ(w.body(), std::string(kDecl) + "<ListMultipartUploadsResult" + kXmlns +
                          "><Bucket>data</Bucket><KeyMarker></KeyMarker><UploadIdMarker>"
                          "</UploadIdMarker><NextKeyMarker>b+c</NextKeyMarker><NextUploadIdMarker>" +
                          b +
                          "</NextUploadIdMarker><Delimiter>/</Delimiter><Prefix></Prefix>"
                          "<MaxUploads>2</MaxUploads><IsTruncated>true</IsTruncated><Upload>"
                          "<Key>b+c</Key><UploadId>" +
                          b + "</UploadId><Initiator>" + owner + "</Initiator><Owner>" + owner +
                          "</Owner><StorageClass>STANDARD</StorageClass><Initiated>" + initiated +
                          "</Initiated><ChecksumAlgorithm>CRC32</ChecksumAlgorithm><ChecksumType>"
                          "COMPOSITE</ChecksumType></Upload><CommonPrefixes><Prefix>a/</Prefix>"
                          "</CommonPrefixes></ListMultipartUploadsResult>");

  // Pages follow the next markers; an upload-ID marker continues within its key.
  struct Case {
    std::string target;
    std::vector<std::string> keys, ids;
    std::string truncated, encoding;
  } cases[] = {
      {"/data?uploads", {"a/1", "a/2", "b+c", "c"}, {a1, a2, b, c}, "false", ""},
      {"/data?uploads&prefix=a/&max-uploads=1", {"a/1"}, {a1}, "true", ""},
      {"/data?uploads&prefix=a/&key-marker=a/1&upload-id-marker=" + a1, {"a/2"}, {a2}, "false", ""},
      {"/data?uploads&key-marker=a/2", {"b+c", "c"}, {b, c}, "false", ""},
      {"/data?uploads&delimiter=/&key-marker=b%2Bc&upload-id-marker=" + b, {"c"}, {c}, "false",
       ""},
      {"/data?uploads&max-uploads=5000", {"a/1", "a/2", "b+c", "c"}, {a1, a2, b, c}, "false", ""},
      {"/data?uploads&max-uploads=0", {}, {}, "true", ""},
      {"/data?uploads&encoding-type=url&prefix=b%2B", {"b%2Bc"}, {b}, "false", "url"},
  };
  for (const auto& t : cases) {
    auto res = send({"GET", t.target, "", RO});
    ASSERT_EQ(res.code(), 200) << t.target << ": " << res.body();
    EXPECT_EQ(elementTexts(res.body(), "Key"), t.keys) << t.target;
    EXPECT_EQ(elementTexts(res.body(), "UploadId"), t.ids) << t.target;
    EXPECT_EQ(elementText(res.body(), "IsTruncated"), t.truncated) << t.target;
    EXPECT_EQ(elementText(res.body(), "EncodingType"), t.encoding) << t.target;
  }
  // The reply reports the limit in force, 1000, and not the 5000 asked for.
  auto capped = send({"GET", "/data?uploads&max-uploads=5000", "", RO});
  EXPECT_EQ(elementText(capped.body(), "MaxUploads"), "1000");
  // URL encoding applies to the echoed prefix too, not just to the keys.
  auto encoded = send({"GET", "/data?uploads&encoding-type=url&prefix=b%2B", "", RO});
  EXPECT_EQ(elementText(encoded.body(), "Prefix"), "b%2B");

  // A completed upload is no longer listed.
  auto part = upload(a1, "1", "x");
  ASSERT_EQ(part.code(), 200);
  ASSERT_EQ(complete(a1, partsDoc({{1, part.sentHeader().get("ETag")}}), "a/1").code(), 200);
  EXPECT_EQ(elementTexts(send({"GET", "/data?uploads", "", RO}).body(), "UploadId"),
            (std::vector<std::string>{a2, b, c}));
}

TEST_F(Multipart, ListMultipartUploadsAccess) {
  // The ID is not needed; the upload exists so that the listing at the end has exactly one key to
  // show.
  create("k");
  // Listing follows read access: a read-only key or a web-access bucket is enough. A key from
  // another bucket fails as a signature mismatch, an unknown bucket is 404 even for a signed
  // request, and "acl" beside "uploads" is denied even with the read-write key.
  const Expect cases[] = {
      {"unsigned on a private bucket", {"GET", "/data?uploads", "", std::nullopt}, 403,
       "AccessDenied"},
      {"unsigned on a web-access bucket", {"GET", "/public?uploads", "", std::nullopt}, 200, ""},
      {"a key of another bucket", {"GET", "/public?uploads", "", RO}, 403,
       "SignatureDoesNotMatch"},
      {"unknown bucket", {"GET", "/nosuch?uploads", "", RO}, 404, "NoSuchBucket"},
      {"read-only key", {"GET", "/data?uploads", "", RO}, 200, ""},
      {"the bucket with a slash", {"GET", "/data/?uploads", "", RW}, 200, ""},
      {"denied sub-resource beside it", {"GET", "/data?uploads&acl", "", RW}, 403, "AccessDenied"},
  };
  expectAll(cases);
  auto w = send({"GET", "/data/?uploads", "", RW});
  // The root element is checked because a plain 200 would not tell this document from another kind
  // of bucket listing.
  EXPECT_NE(w.body().find("<ListMultipartUploadsResult"), std::string::npos) << w.body();
  EXPECT_EQ(elementTexts(w.body(), "Key"), std::vector<std::string>{"k"});
}

TEST_F(Multipart, ListPartsEncodesTheKey) {
  // The decoded key is a, a percent sign, b and the control byte 0x01, which covers a character
  // the encoding must escape and one that XML cannot carry.
  const std::string id = create("a%25b%01");
  auto plain = send({"GET", "/data/x?uploadId=" + id, "", RO});
  // XML 1.0 does not allow the character 0x01, so the plain reply has U+FFFD in its place, the
  // three bytes EF BF BD, and the real key can no longer be read from it.
  EXPECT_EQ(elementText(plain.body(), "Key"), "a%b\xEF\xBF\xBD");
  EXPECT_EQ(plain.body().find("EncodingType"), std::string::npos);
  auto encoded = send({"GET", "/data/x?uploadId=" + id + "&encoding-type=url", "", RO});
  // With URL encoding both special bytes survive as %25 and %01, and the added EncodingType tells
  // the client to decode.
  EXPECT_EQ(elementText(encoded.body(), "Key"), "a%25b%01");
  EXPECT_TRUE(encoded.body().ends_with("<EncodingType>url</EncodingType></ListPartsResult>"))
      << encoded.body();
}

}  // namespace
}  // namespace quarlo::s3api::servertest
