// The head values the connection loop reads itself: request targets, Content-Length,
// token lists (no sockets).
#include "http/head_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quarlo::http::detail {
namespace {

TEST(ParseRequestTarget, Table) {
  struct Case {
    const char* target;
    bool ok;
    const char* authority;
    const char* rawPath;
    const char* rawQuery;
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
  for (const auto& c : cases) EXPECT_EQ(parseContentLength(c.value), c.want) << c.value;
}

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
