// DeleteObjects through the front end: result documents byte for byte, access, and
// the body limit.
#include <gtest/gtest.h>

#include "s3api/server_fixture.h"

namespace quarlo::s3api::servertest {
namespace {

// Deletes are sent to the data bucket and checked both in the reply and by looking for the object
// afterwards.
class DeleteObjects : public ServerFixture {
 protected:
  // Takes the raw XML inside the root, so Quiet and Object elements can be combined freely; bodies
  // with a broken root are spelled out in Refusals.
  http::ResponseRecorder deleteKeys(const std::string& inner, std::optional<Key> key = RW) {
    return send({"POST", "/data?delete", "<Delete>" + inner + "</Delete>", key});
  }
};

// Keys are not escaped here: pass x&amp;y for the key x&y.
std::string objects(std::initializer_list<std::string_view> keys) {
  std::string out;
  for (auto k : keys) out += "<Object><Key>" + std::string(k) + "</Key></Object>";
  return out;
}

// The status is 200 even when a key fails, as the failure is reported inside the document. A key
// that does not exist (gone), or was deleted a moment before (the second a), still counts as
// deleted.
TEST_F(DeleteObjects, ResultDocuments) {
  struct Case {
    std::string name;
    // Goes before the objects; both true and 1 switch quiet mode on.
    std::string quiet;
    std::vector<std::string_view> keys;
    std::string result;  // inside DeleteResult
  } cases[] = {
      {"loud: deleted first, then errors, each in request order", "", {"a", "..", "b", "gone"},
       "<Deleted><Key>a</Key></Deleted><Deleted><Key>b</Key></Deleted><Deleted><Key>gone</Key></Deleted>"
       "<Error><Key>..</Key><Code>InternalError</Code><Message>invalid object key</Message></Error>"},
      {"quiet keeps only errors", "<Quiet>true</Quiet>", {"a", "..", "b"},
       "<Error><Key>..</Key><Code>InternalError</Code><Message>invalid object key</Message></Error>"},
      {"no objects", "", {}, ""},
      {"same key twice", "", {"a", "a"},
       "<Deleted><Key>a</Key></Deleted><Deleted><Key>a</Key></Deleted>"},
      {"escaped key", "", {"x&amp;y"}, "<Deleted><Key>x&amp;y</Key></Deleted>"},
      {"quiet, all deleted", "<Quiet>1</Quiet>", {"a", "b"}, ""},  // last: a and b end deleted
  };
  // Earlier cases delete a and b, so both are written again for each case.
  for (const auto& c : cases) {
    dir.write("data/a", "A");
    dir.write("data/b", "B");
    std::string inner = c.quiet;
    // One key at a time, because an initializer_list cannot be made from a vector.
    for (auto k : c.keys) inner += objects({k});
    auto w = deleteKeys(inner);
    EXPECT_EQ(w.code(), 200) << c.name;
    EXPECT_EQ(w.sentHeader().get("Content-Type"), "application/xml") << c.name;
    EXPECT_EQ(w.body(), std::string(kDecl) + "<DeleteResult" + kXmlns + ">" + c.result + "</DeleteResult>")
        << c.name;
  }
  // The last case returns an empty result, so only the missing files show that it deleted
  // anything.
  EXPECT_FALSE(object("a"));
  EXPECT_FALSE(object("b"));
}

TEST_F(DeleteObjects, FailingKeyFailsAloneWithRelativeMessage) {
  dir.write("data/dir/inner", "x");
  dir.write("data/z", "z");
  std::filesystem::create_directory_symlink("/", dir / "data/out");
  // "dir" names a folder, not an object: deleted as a missing key, its content kept.
  auto w = deleteKeys(objects({"out/x", "dir", "z"}));
  ASSERT_EQ(w.code(), 200);
  EXPECT_NE(w.body().find("<Deleted><Key>dir</Key></Deleted><Deleted><Key>z</Key></Deleted>"
                          "<Error><Key>out/x</Key><Code>InternalError</Code>"),
            std::string::npos)
      << w.body();
  EXPECT_EQ(w.body().find(dir.path()), std::string::npos) << "host path leaked: " << w.body();
  EXPECT_TRUE(object("dir/inner"));
  EXPECT_FALSE(object("z"));
}

// Several bodies name a in otherwise usable form, so a refusal that came too late would show as a
// lost object.
TEST_F(DeleteObjects, Refusals) {
  const Expect cases[] = {
      {"read-only key", {"POST", "/data?delete", "<Delete>" + objects({"a"}) + "</Delete>", RO}, 403,
       "AccessDenied", "Access Denied"},
      {"unsigned on a public bucket", {"POST", "/public?delete", "<Delete></Delete>", std::nullopt},
       403, "AccessDenied", "Access Denied"},
      {"unknown bucket", {"POST", "/nosuch?delete", "<Delete></Delete>"}, 404, "NoSuchBucket",
       "The specified bucket does not exist"},
      {"key of another bucket", {"POST", "/data?delete", "<Delete></Delete>", OTHER}, 403,
       "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided"},
      {"malformed", {"POST", "/data?delete", "<Delete><Object>"}, 400, "MalformedXML",
       "The XML you provided was not well-formed"},
      {"lower-case root", {"POST", "/data?delete", "<delete>" + objects({"a"}) + "</delete>"}, 400,
       "MalformedXML", "The XML you provided was not well-formed"},
      {"bad Quiet", {"POST", "/data?delete", "<Delete><Quiet>yes</Quiet>" + objects({"a"}) + "</Delete>"},
       400, "MalformedXML", "The XML you provided was not well-formed"},
      {"empty body", {"POST", "/data?delete", ""}, 400, "MalformedXML",
       "The XML you provided was not well-formed"},
  };
  // Written once, before the cases: if one of them deleted it, the check at the end would fail.
  dir.write("data/a", "A");
  expectAll(cases);
  EXPECT_EQ(object("a"), "A") << "nothing may be deleted";
}

// The limit is 16 << 20 = 16777216 bytes, and a body of exactly that size still passes.
TEST_F(DeleteObjects, BodyLimit) {
  // A document padded with white space to a given size.
  auto padded = [](size_t size) {
    // size must be at least head plus tail, or the unsigned subtraction wraps. The blanks sit
    // before the end tag, so cutting the 20 MiB body loses </Delete> and leaves the document
    // unclosed.
    std::string head = "<Delete>" + objects({"a"});
    std::string tail = "</Delete>";
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
  };
  // The last body is also over the limit, but its document closes within the first bytes and what
  // follows is ignored.
  struct Case {
    std::string name, body;
    int status;
  } cases[] = {
      {"exactly 16 MiB", padded(16 << 20), 200},
      {"20 MiB, cut at 16 MiB", padded(20 << 20), 400},
      {"ends early, then 4 MiB of garbage past the limit",
       "<Delete>" + objects({"a"}) + "</Delete><<" + std::string(17 << 20, '<'), 200},
  };
  for (const auto& c : cases) {
    dir.write("data/a", "A");
    auto w = send({"POST", "/data?delete", c.body});
    EXPECT_EQ(w.code(), c.status) << c.name << ": " << w.body().substr(0, 300);
    // A refused document deletes nothing, although its one object stood complete before the cut.
    EXPECT_EQ(object("a").has_value(), c.status != 200) << c.name;
  }
}

}  // namespace
}  // namespace quarlo::s3api::servertest
