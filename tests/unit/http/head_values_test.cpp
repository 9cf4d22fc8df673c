// The head values the connection loop reads itself: request targets, Content-Length,
// token lists (no sockets).
#include "http/head_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::http::detail {
namespace {

// Rows with ok set to false leave the other columns empty; the loop does not compare them.
TEST(ParseRequestTarget, Table) {
  struct Case {
    const char* target;
    bool ok;
    const char* authority;
    const char* rawPath;
    const char* rawQuery;
    // The path is the decoded form of rawPath: "/a%20b%2Fc+d" becomes "/a b/c+d", where %2F turns
    // into a slash and the plus sign stays. The query is not decoded, so "%zz" passes there but
    // makes the target invalid when it stands in the path.
    const char* path;
  } cases[] = {
      {"/", true, "", "/", "", "/"},
      {"/a/b?x=1&y", true, "", "/a/b", "x=1&y", "/a/b"},
      {"/a%20b%2Fc+d?q=%zz", true, "", "/a%20b%2Fc+d", "q=%zz", "/a b/c+d"},
      {"/a?b?c", true, "", "/a", "b?c", "/a"},
      {"/?", true, "", "/", "", "/"},
      {"*", true, "", "", "", ""},
      {"http://example.com:81/info?q", true, "example.com:81", "/info", "q", "/info"},
      {"HTTPS://h", true, "h", "/", "", "/"},
      {"http://h?q=1", true, "h", "/", "q=1", "/"},
      {"http://h/%41", true, "h", "/%41", "", "/A"},
      {"", false, "", "", "", ""},
      {"nopath", false, "", "", "", ""},
      {"ftp://h/a", false, "", "", "", ""},
      {"://h/a", false, "", "", "", ""},
      {"http:///a", false, "", "", "", ""},
      {"/a%zz", false, "", "", "", ""},
      {"/a%2", false, "", "", "", ""},
      {"http://h/a%2", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    std::optional<RequestTarget> got = parseRequestTarget(c.target);
    ASSERT_EQ(got.has_value(), c.ok) << c.target;
    // A rejected target holds no value, so the comparisons below must not dereference it.
    if (!got) continue;
    EXPECT_EQ(got->authority, c.authority) << c.target;
    EXPECT_EQ(got->rawPath, c.rawPath) << c.target;
    EXPECT_EQ(got->rawQuery, c.rawQuery) << c.target;
    EXPECT_EQ(got->path, c.path) << c.target;
  }
}

TEST(ParseContentLength, Table) {
  struct Case {
    const char* value;
    // Failure is a separate state because 0 is a valid length and can't double as an error value.
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,1", std::nullopt},
      {"0x10", std::nullopt},
  };
  // The upper rows sit on the edges of the range. INT64_MAX is the last value accepted and one
  // more is refused. 18446744073709551616 is 2^64, which would wrap to 0 in a 64-bit counter if
  // overflow went unnoticed.
  for (const auto& c : cases) EXPECT_EQ(parseContentLength(c.value), c.want) << c.value;
}

TEST(RequestFraming, Table) {
  using Kind = BodyFraming::Kind;
  using L = std::vector<std::string_view>;
  // The two faults are kept apart because the server answers them differently: its tests expect
  // 400 for framing that can't be relied on and 501 for "gzip, chunked".
  constexpr auto kInvalid = FramingFault::Invalid;
  constexpr auto kUnsupported = FramingFault::Unsupported;
  struct Case {
    // One element per header line, for lengths and codings alike. {"5, 5"} is one line with a list
    // and {"5", "5"} is two lines; both are refused although the values agree.
    L lengths;
    L codings;
    // The HTTP version as major times ten plus minor, so 11 is HTTP/1.1. It matters for codings:
    // "chunked" alone is accepted with 11 and refused with 10.
    unsigned version;
    std::expected<BodyFraming, FramingFault> want;
  } cases[] = {
      {{}, {}, 11, BodyFraming{Kind::None, 0}},
      {{}, {}, 10, BodyFraming{Kind::None, 0}},
      {{"0"}, {}, 11, BodyFraming{Kind::Length, 0}},
      {{"42"}, {}, 10, BodyFraming{Kind::Length, 42}},
      {{"9223372036854775807"}, {}, 11, BodyFraming{Kind::Length, INT64_MAX}},
      {{}, {"chunked"}, 11, BodyFraming{Kind::Chunked, 0}},
      {{}, {"Chunked"}, 11, BodyFraming{Kind::Chunked, 0}},
      {{}, {" chunked "}, 11, BodyFraming{Kind::Chunked, 0}},
      // Lengths: one line, one decimal value, within range.
      {{"9223372036854775808"}, {}, 11, std::unexpected(kInvalid)},
      {{"18446744073709551616"}, {}, 11, std::unexpected(kInvalid)},
      {{"-1"}, {}, 11, std::unexpected(kInvalid)},
      {{"+5"}, {}, 11, std::unexpected(kInvalid)},
      {{"0x5"}, {}, 11, std::unexpected(kInvalid)},
      {{""}, {}, 11, std::unexpected(kInvalid)},
      {{"5, 5"}, {}, 11, std::unexpected(kInvalid)},
      {{"5", "5"}, {}, 11, std::unexpected(kInvalid)},
      {{"5", "6"}, {}, 11, std::unexpected(kInvalid)},
      // Codings whose last element is not chunked: the length is unknown.
      {{}, {"gzip"}, 11, std::unexpected(kInvalid)},
      {{}, {"identity"}, 11, std::unexpected(kInvalid)},
      {{}, {"xchunked"}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked, gzip"}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked", "gzip"}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked, chunked"}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked", "chunked"}, 11, std::unexpected(kInvalid)},
      {{}, {"\"chunked\""}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked;x=1"}, 11, std::unexpected(kInvalid)},
      {{}, {""}, 11, std::unexpected(kInvalid)},
      {{}, {", chunked"}, 11, std::unexpected(kInvalid)},
      {{}, {"g zip, chunked"}, 11, std::unexpected(kInvalid)},
      // Chunked last, another coding before it: well-formed, not decoded here.
      {{}, {"gzip, chunked"}, 11, std::unexpected(kUnsupported)},
      {{}, {"gzip", "chunked"}, 11, std::unexpected(kUnsupported)},
      {{}, {"foo;q=1, chunked"}, 11, std::unexpected(kUnsupported)},
      // Both fields, or codings in HTTP/1.0: the framing is faulty.
      {{"5"}, {"chunked"}, 11, std::unexpected(kInvalid)},
      {{"5"}, {"gzip"}, 11, std::unexpected(kInvalid)},
      {{"5"}, {"gzip, chunked"}, 11, std::unexpected(kInvalid)},
      {{}, {"chunked"}, 10, std::unexpected(kInvalid)},
  };
  for (const auto& c : cases) {
    // Rows have no name, so a failure is described by the number of lines, the first coding (or
    // else the first length) and the version.
    std::string what = "lengths=" + std::to_string(c.lengths.size()) +
                       " codings=" + std::to_string(c.codings.size()) + " " +
                       (c.codings.empty() ? std::string(c.lengths.empty() ? "" : c.lengths[0])
                                          : std::string(c.codings[0])) +
                       " HTTP " + std::to_string(c.version);
    auto got = requestFraming(c.lengths, c.codings, c.version);
    // Both sides must agree on success before either is opened: error() may be read only on a
    // failed result, and kind and length only on a good one.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << what;
    if (!got) {
      EXPECT_EQ(got.error(), c.want.error()) << what;
      continue;
    }
    EXPECT_EQ(got->kind, c.want->kind) << what;
    // The length is compared for each kind, so None and Chunked must report 0 and not leave it
    // unset.
    EXPECT_EQ(got->length, c.want->length) << what;
  }
}

// The list is split at commas, elements are trimmed and compared as a whole without regard to
// case. Hence " close ,TE" matches and an empty element is skipped, but "closed" and "clo se" do
// not match.
TEST(HasToken, Table) {
  struct Case {
    const char* list;
    const char* token;
    bool want;
  } cases[] = {
      {"close", "close", true},
      {"Close", "close", true},
      {"keep-alive, close", "close", true},
      {" close ,TE", "close", true},
      {"te,,close", "close", true},
      {"closed", "close", false},
      {"keep-alive", "close", false},
      {"", "close", false},
      {"clo se", "close", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasToken(c.list, c.token), c.want) << c.list;
}

}  // namespace
}  // namespace quarlo::http::detail
