/*
 * Pins down the exact output and edge cases of small helpers for errors, JSON and quoted text,
 * times, query strings, digests, bounded reads and header fields. Many tests run a table of inputs
 * against literal results, so a changed format shows up as a string mismatch. The tests do not
 * depend on each other; the error tests share two sentinels, which are matched by identity rather
 * than by text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "util/digest.h"
#include "util/error.h"
#include "util/hex.h"
#include "util/query.h"
#include "util/reader.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace quarlo::util {
namespace {

// The errno given here ties the sentinel to ENOENT, so an error built from that number matches it
// without wrapping it. kOther has no such tie.
const Error kNotFound = Error::Sentinel("not found", ENOENT);
const Error kOther = Error::Sentinel("other");

TEST(Error, IdentitySurvivesWrapping) {
  // Each Wrap puts its text and ": " before the inner message, and Is() must look through both
  // layers to find the sentinel.
  Error e = Error::Wrap("opening bucket \"a\"", Error::Wrap("stat", kNotFound));
  EXPECT_EQ(e.message(), "opening bucket \"a\": stat: not found");
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_FALSE(e.Is(kOther));
  EXPECT_FALSE(Error("not found").Is(kNotFound));  // same text, different identity
}

TEST(Error, ErrnoMatchesTiedSentinel) {
  // The match comes from the number alone, as kNotFound appears nowhere in this chain. The number
  // must also survive the wrapping, which errnum() shows.
  Error e = Error::Wrap("reading", Error::FromErrno(ENOENT, "open x"));
  EXPECT_TRUE(e.Is(kNotFound));
  EXPECT_EQ(e.errnum(), ENOENT);
  EXPECT_EQ(e.message(), "reading: open x: No such file or directory");
  EXPECT_FALSE(Error::FromErrno(EACCES).Is(kNotFound));
}

TEST(Text, JsonEscapingModes) {
  struct Case {
    std::string in, log, record;
  } cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\"", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"<a&b>", "\"<a&b>\"", "\"\\u003ca\\u0026b\\u003e\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\"", "\"\\u2028\\u2029\""},
      {"x\xff\xc3", "\"x\\ufffd\\ufffd\"", "\"x\\ufffd\\ufffd\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
       "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonString(c.in, JsonEscape::Log), c.log) << c.in;
    EXPECT_EQ(jsonString(c.in, JsonEscape::Record), c.record) << c.in;
  }
}

TEST(Text, Quote) {
  EXPECT_EQ(quote("a b"), "\"a b\"");
  EXPECT_EQ(quote("q\"\\\n\t"), "\"q\\\"\\\\\\n\\t\"");
  // Unlike jsonString, quote keeps an invalid byte's value as \xff instead of replacing it; valid
  // UTF-8 passes through unchanged.
  EXPECT_EQ(quote("\x01\x7f\xff"), "\"\\x01\\x7f\\xff\"");
  EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(Time, Formats) {
  using namespace std::chrono;
  // 2025-06-03T14:05:09Z
  TimePoint base{seconds(1748959509)};
  EXPECT_EQ(formatRFC3339Nano(base), "2025-06-03T14:05:09Z");
  EXPECT_EQ(formatRFC3339Nano(base + nanoseconds(123456789)), "2025-06-03T14:05:09.123456789Z");
  // Trailing zeros of the fraction are dropped: 120 ms is written .12, and a whole second gets no
  // fraction at all.
  EXPECT_EQ(formatRFC3339Nano(base + milliseconds(120)), "2025-06-03T14:05:09.12Z");
  EXPECT_EQ(formatHTTPDate(base), "Tue, 03 Jun 2025 14:05:09 GMT");
  // Milliseconds are cut, not rounded: 123999999 ns gives .123. Unlike the RFC 3339 form, this one
  // keeps three digits even when they are zero.
  EXPECT_EQ(formatISO8601Millis(base + nanoseconds(123999999)), "2025-06-03T14:05:09.123Z");
  EXPECT_EQ(formatISO8601Millis(base), "2025-06-03T14:05:09.000Z");
  auto parsed = parseRFC3339("2025-06-03T14:05:09.123456789Z");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, base + nanoseconds(123456789));
  // The offset is subtracted to reach UTC: 16:05:09 at +02:00 is 14:05:09Z.
  EXPECT_EQ(*parseRFC3339("2025-06-03T16:05:09+02:00"), base);
  // Refused are a day that February lacks, a space in place of the T, and a missing zone.
  for (const char* bad :
       {"2025-02-30T00:00:00Z", "2025-06-03 14:05:09Z", "2025-06-03T14:05:09", "x"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

// File times reach far past the end of a 64-bit nanosecond count (2262-04-11T23:47:16Z):
// every format writes the true date on both sides of it.
TEST(Time, FormatsOverTheFileSystemRange) {
  struct Case {
    std::int64_t seconds;
    // Nanoseconds count forward from `seconds`, also before 1970: {-1, 999999999} is one
    // nanosecond before the epoch, not almost two seconds.
    std::int32_t nanos;
    std::string iso, http, rfc3339;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z", "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
      {-2147483648, 0, "1901-12-13T20:45:52.000Z", "Fri, 13 Dec 1901 20:45:52 GMT",
       "1901-12-13T20:45:52Z"},
      {-1, 999999999, "1969-12-31T23:59:59.999Z", "Wed, 31 Dec 1969 23:59:59 GMT",
       "1969-12-31T23:59:59.999999999Z"},
      {2147483648, 0, "2038-01-19T03:14:08.000Z", "Tue, 19 Jan 2038 03:14:08 GMT",
       "2038-01-19T03:14:08Z"},
      {9223372036, 854775807, "2262-04-11T23:47:16.854Z", "Fri, 11 Apr 2262 23:47:16 GMT",
       "2262-04-11T23:47:16.854775807Z"},
      {9223372037, 0, "2262-04-11T23:47:17.000Z", "Fri, 11 Apr 2262 23:47:17 GMT",
       "2262-04-11T23:47:17Z"},
      {9246182400, 0, "2263-01-01T00:00:00.000Z", "Thu, 01 Jan 2263 00:00:00 GMT",
       "2263-01-01T00:00:00Z"},
      {10413792000, 500000000, "2300-01-01T00:00:00.500Z", "Mon, 01 Jan 2300 00:00:00 GMT",
       "2300-01-01T00:00:00.5Z"},
      {253402300799, 1, "9999-12-31T23:59:59.000Z", "Fri, 31 Dec 9999 23:59:59 GMT",
       "9999-12-31T23:59:59.000000001Z"},
      {253402300800, 0, "10000-01-01T00:00:00.000Z", "Sat, 01 Jan 10000 00:00:00 GMT",
       "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const Timestamp t = Timestamp::FromUnix(c.seconds, c.nanos);
    EXPECT_EQ(formatISO8601Millis(t), c.iso) << c.seconds;
    EXPECT_EQ(formatHTTPDate(t), c.http) << c.seconds;
    EXPECT_EQ(formatRFC3339Nano(t), c.rfc3339) << c.seconds;
    // 253402300800 is the first second of the year 10000. RFC 3339 has four-digit years, so that
    // row is only formatted, not parsed back.
    if (c.seconds < 253402300800) {
      EXPECT_EQ(parseRFC3339(c.rfc3339), t) << c.rfc3339;  // what the records store reads back
    }
  }
  // A timespec's nanoseconds carry into its seconds; a clock reading converts exactly.
  EXPECT_EQ(Timestamp::FromUnix(5, -1), Timestamp::FromUnix(4, 999999999));
  // Two whole seconds carry over and one nanosecond stays: 5 + 2 = 7.
  EXPECT_EQ(Timestamp::FromUnix(5, 2'000'000'001), Timestamp::FromUnix(7, 1));
  EXPECT_EQ(Timestamp(TimePoint(std::chrono::nanoseconds(-1))), Timestamp::FromUnix(-1, 999999999));
  // The conversion must not overflow at the largest clock reading, which still lies before this
  // second.
  EXPECT_LT(Timestamp(TimePoint::max()), Timestamp::FromUnix(9223372037, 0));
}

TEST(Query, DecodingRules) {
  // Empty pieces between separators are skipped, a name without '=' gets an empty value, and "=v"
  // is stored under the empty name. A pair with a broken escape or a semicolon is dropped alone,
  // leaving its neighbours intact.
  Query q = Query::parse("a=1&&b&a=2&c=x+y%21&bad=%zz&semi=1;2&=v&uploads=");
  EXPECT_EQ(q.values("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(q.has("b"));
  EXPECT_EQ(q.get("b"), "");
  EXPECT_EQ(q.get("c"), "x y!");
  EXPECT_FALSE(q.has("bad"));
  EXPECT_FALSE(q.has("semi"));
  EXPECT_TRUE(q.has(""));
  EXPECT_TRUE(q.has("uploads"));
  EXPECT_FALSE(q.has("A"));
  // Empty pieces count towards the limit. 10000 separators make the whole query come back empty,
  // even the valid x=1 at the front, while 9999 are still accepted.
  std::string many(10000, '&');
  EXPECT_TRUE(Query::parse("x=1" + many).empty());
  EXPECT_TRUE(Query::parse("x=1" + many.substr(1)).has("x"));
}

TEST(Query, PercentDecode) {
  // The flag decides whether '+' becomes a space; hex digits are accepted in either case.
  EXPECT_EQ(percentDecode("a%2Fb+c", false), "a/b+c");
  EXPECT_EQ(percentDecode("a%2fb+c", true), "a/b c");
  EXPECT_FALSE(percentDecode("a%2", false));
  EXPECT_FALSE(percentDecode("%g0", false));
  // Where percentDecode fails, urlDecode returns its input untouched, so even the '+' stays. Only
  // when every escape is valid does it become a space.
  EXPECT_EQ(urlDecode("a%zz+b"), "a%zz+b");
  EXPECT_EQ(urlDecode("a%41+b"), "aA b");
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Digest d(Digest::Kind::MD5);
  // Feeding the text in two pieces must equal hashing it at once.
  d.update("hello ");
  d.update("world");
  EXPECT_EQ(d.finishHex(), md5Hex("hello world"));
  auto mac = hmacSHA256("key", "The quick brown fox jumps over the lazy dog");
  EXPECT_EQ(hexEncode(std::span<const std::uint8_t>(mac)),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
}

// RFC 2202 cases and a well-known value; keys longer than the block are hashed first.
TEST(Digest, HmacVectors) {
  // The 80-byte key is longer than the 64-byte block that SHA-1 and SHA-256 share, so this row
  // takes the key-hashing path in both functions.
  struct Case {
    std::string key, data, sha1, sha256;
  } cases[] = {
      {"key", "The quick brown fox jumps over the lazy dog",
       "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9",
       "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112",
       "6953025ed96f0c09f80a96f78e6538dbe2e7b820e3dd970e7ddd39091b32352f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hexEncode(hmacSHA1(c.key, c.data)), c.sha1) << c.data;
    auto mac = hmacSHA256(c.key, c.data);
    EXPECT_EQ(hexEncode(std::span<const std::uint8_t>(mac)), c.sha256) << c.data;
  }
}

TEST(Reader, ReadAllRespectsLimit) {
  StringReader r("0123456789");
  // Exceeding the limit is not reported as a failure: the result is set and holds 5 of the 10
  // bytes, so a caller has to compare its size with the limit.
  auto all = readAll(r, 4);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "01234");  // limit + 1 tells the caller it was over
}

}  // namespace
}  // namespace quarlo::util

#include "util/headers.h"

namespace quarlo::util {
namespace {

TEST(Headers, CaseInsensitiveMultimap) {
  Headers h;
  h.add("X-Amz-Date", "1");
  h.add("x-amz-date", "2");
  h.add("Host", "h");
  // With several values under one name, get() returns the one added first; values() gives them
  // all.
  EXPECT_EQ(h.get("X-AMZ-DATE"), "1");
  EXPECT_EQ(h.values("x-amz-date").size(), 2u);
  EXPECT_EQ(h.fields()[1].first, "x-amz-date");  // spelling kept
  // set() replaces every field of that name whatever its spelling, so both earlier values go and
  // one remains.
  h.set("X-Amz-Date", "3");
  EXPECT_EQ(h.values("x-amz-date"), std::vector<std::string_view>{"3"});
  h.del("host");
  EXPECT_FALSE(h.has("Host"));
  // An absent field reads as an empty string, so has() is needed to tell it from a field with an
  // empty value.
  EXPECT_EQ(h.get("missing"), "");
}

}  // namespace
}  // namespace quarlo::util
