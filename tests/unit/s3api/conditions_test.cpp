// Conditional requests: the read preconditions in HTTP's order of precedence, and the
// write preconditions decided against the object at the key.
#include "s3api/conditions.h"

#include <gtest/gtest.h>

#include "util/timefmt.h"

namespace quarlo::s3api {
namespace {

// Tables of HTTP condition headers are run against evaluateRead, checkWrite and
// parseWriteConditions, and the outcome is compared. Reads are decided from an ETag and a
// modification time, writes from a pointer to the current object that is null when the key is
// free. kETag is bare hex; the tests add the quotes or the W/ prefix that a header would carry.
constexpr std::string_view kETag = "9b2cf535f27731c974343645a3985328";
// The three dates lie one second apart, the smallest step an HTTP date can express, so the cases
// probe the exact boundary around kAt.
constexpr std::string_view kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr std::string_view kAt = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr std::string_view kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

TEST(Conditions, ReadPrecedence) {
  // Modified at 08:49:37.5: the fraction does not count against a date of 08:49:37.
  const util::Timestamp modified = util::parseRFC3339("1994-11-06T08:49:37.5Z").value();
  const std::string quoted = "\"" + std::string(kETag) + "\"";
  const std::string weak = "W/" + quoted;
  using O = conditionOutcome;
  // The headers as owned strings: readConditions only views them.
  struct Headers {
    // The cases fill these by position, so {"", quoted, "", ""} is an If-None-Match alone. An
    // empty string counts as a condition that was not sent.
    std::string ifMatch, ifNoneMatch, ifModifiedSince, ifUnmodifiedSince;
  };
  struct Case {
    std::string_view name;
    Headers c;
    O want;
  } cases[] = {
      {"none", {}, O::Proceed},
      {"if-match quoted", {quoted, "", "", ""}, O::Proceed},
      {"if-match unquoted", {std::string(kETag), "", "", ""}, O::Proceed},
      {"if-match in a list", {"\"x\", " + quoted, "", "", ""}, O::Proceed},
      {"if-match star", {"*", "", "", ""}, O::Proceed},
      {"if-match other", {"\"x\"", "", "", ""}, O::PreconditionFailed},
      {"if-match weak never matches", {weak, "", "", ""}, O::PreconditionFailed},
      {"if-unmodified-since at", {"", "", "", std::string(kAt)}, O::Proceed},
      {"if-unmodified-since before", {"", "", "", std::string(kBefore)}, O::PreconditionFailed},
      {"if-unmodified-since unparsable", {"", "", "", "soon"}, O::Proceed},
      {"if-match wins over if-unmodified-since",
       {quoted, "", "", std::string(kBefore)},
       O::Proceed},
      {"if-none-match same", {"", quoted, "", ""}, O::NotModified},
      {"if-none-match weak same", {"", weak, "", ""}, O::NotModified},
      {"if-none-match star", {"", "*", "", ""}, O::NotModified},
      {"if-none-match other", {"", "\"x\"", "", ""}, O::Proceed},
      {"if-modified-since at", {"", "", std::string(kAt), ""}, O::NotModified},
      {"if-modified-since after", {"", "", std::string(kAfter), ""}, O::NotModified},
      {"if-modified-since before", {"", "", std::string(kBefore), ""}, O::Proceed},
      {"if-none-match other wins over if-modified-since",
       {"", "\"x\"", std::string(kAt), ""},
       O::Proceed},
      {"failed if-match before if-none-match", {"\"x\"", quoted, "", ""}, O::PreconditionFailed},
      {"failed if-unmodified-since before if-modified-since",
       {"", "", std::string(kAt), std::string(kBefore)},
       O::PreconditionFailed},
      {"if-match holds, if-none-match matches", {quoted, quoted, "", ""}, O::NotModified},
  };
  for (const Case& c : cases) {
    // The order shows where two conditions disagree. With If-Modified-Since at kAt and
    // If-Unmodified-Since at kBefore, the first alone would give NotModified, but the second is
    // judged earlier and the outcome is PreconditionFailed.
    const readConditions rc{c.c.ifMatch, c.c.ifNoneMatch, c.c.ifModifiedSince,
                            c.c.ifUnmodifiedSince};
    EXPECT_EQ(evaluateRead(rc, kETag, modified), c.want) << c.name;
  }
}

TEST(Conditions, Writes) {
  storage::ObjectInfo current;
  current.ETag = std::string(kETag);
  const std::string quoted = "\"" + std::string(kETag) + "\"";
  struct Case {
    std::string_view name;
    writeConditions c;
    bool exists;
    // nullopt means the write may go ahead; otherwise this is the name of the error code.
    std::optional<std::string_view> wantCode;
  } cases[] = {
      {"none, new", {}, false, std::nullopt},
      {"none, existing", {}, true, std::nullopt},
      {"if-none-match *, new", {true, ""}, false, std::nullopt},
      {"if-none-match *, existing", {true, ""}, true, "PreconditionFailed"},
      {"if-match same", {false, quoted}, true, std::nullopt},
      {"if-match unquoted", {false, std::string(kETag)}, true, std::nullopt},
      {"if-match other", {false, "\"x\""}, true, "PreconditionFailed"},
      {"if-match, new", {false, quoted}, false, "NoSuchKey"},
      {"if-match *, existing", {false, "*"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // Null stands for a free key. An If-Match then fails with NoSuchKey, while a tag that differs
    // from an existing object's gives PreconditionFailed.
    auto got = checkWrite(c.c, c.exists ? &current : nullptr);
    if (!c.wantCode) {
      EXPECT_FALSE(got) << c.name;
    } else {
      // This has to be an ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(got->Code.name(), *c.wantCode) << c.name;
    }
  }
}

TEST(Conditions, WriteHeaders) {
  util::Headers h;
  auto none = parseWriteConditions(h);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  h.set("If-None-Match", "*");
  // The blanks around the value are trimmed but the quotes stay, so the stored condition is "abc"
  // with its quotes.
  h.set("If-Match", " \"abc\" ");
  auto both = parseWriteConditions(h);
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->ifNoneMatchAny);
  EXPECT_EQ(both->ifMatch, "\"abc\"");
  // A write accepts just * in If-None-Match. A concrete tag is refused as NotImplemented instead
  // of being ignored, even though the If-Match set above is still present and valid.
  h.set("If-None-Match", "\"abc\"");
  auto tag = parseWriteConditions(h);
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().Code.name(), "NotImplemented");
}

}  // namespace
}  // namespace quarlo::s3api
