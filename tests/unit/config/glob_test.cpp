/*
 * Checks pattern matching and path cleaning as plain string functions driven by tables, then
 * directory expansion against a real tree on disk. The fixture builds the same small tree for each
 * test and strips the temp directory from the results, so the expectations hold wherever the tree
 * is placed. Result lists are compared element by element, which makes their order part of what is
 * tested. The last tests add a symbolic link, malformed patterns and a directory without
 * permissions.
 */
#include "config/glob.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/tempdir.h"

namespace quarlo::config {
namespace {

using quarlo::testing::TempDir;

// A malformed pattern comes back as an error, so it needs an outcome of its own and must not pass
// for a mismatch.
enum Outcome { Yes, No, Bad };

// Some rows force the matcher to back up. For "a*b?c*x" against "abxbbxdbxebxczzx" the first star
// has to take "bxbbxdbxe", so that "b?c" meets "bxc"; settling on an earlier 'b' would report a
// mismatch.
TEST(MatchPattern, Table) {
  struct Case {
    std::string pattern, name;
    Outcome want;
  } cases[] = {
      {"abc", "abc", Yes},
      {"*", "abc", Yes},
      {"*", "", Yes},
      {"*", ".hidden", Yes},  // a leading dot is matched like any other character
      {"*.toml", ".hidden.toml", Yes},
      {"?toml", ".toml", Yes},
      {"*c", "abc", Yes},
      {"a*", "a", Yes},
      {"a*", "abc", Yes},
      {"a*", "ab/c", No},  // '*' never crosses '/'
      {"*", "a/b", No},
      {"a*/b", "abc/b", Yes},
      {"a*/b", "a/c/b", No},
      {"a*b*c*d*e*/f", "axbxcxdxe/f", Yes},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/f", Yes},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", No},
      {"a*b*c*d*e*/f", "axbxcxdxexxx/fff", No},
      {"a*b?c*x", "abxbbxdbxebxczzx", Yes},
      {"a*b?c*x", "abxbbxdbxebxczzy", No},
      {"ab[c]", "abc", Yes},
      {"ab[b-d]", "abc", Yes},
      {"ab[e-g]", "abc", No},
      {"ab[^c]", "abc", No},
      {"ab[^b-d]", "abc", No},
      {"ab[^e-g]", "abc", Yes},
      {"[a-z0-9]", "7", Yes},
      {"a\\*b", "a*b", Yes},
      {"a\\*b", "ab", No},
      {"\\a\\b", "ab", Yes},
      {"a?b",
       "a\xe2\x98\xba"
       "b",
       Yes},  // '?' is one code point
      {"a[^a]b",
       "a\xe2\x98\xba"
       "b",
       Yes},
      {"a???b",
       "a\xe2\x98\xba"
       "b",
       No},
      {"a[^a][^a][^a]b",
       "a\xe2\x98\xba"
       "b",
       No},
      {"[a-\xce\xb6]*", "\xce\xb1", Yes},  // [a-ζ]* against α
      {"*[a-\xce\xb6]", "A", No},
      {"a?b", "a/b", No},  // '?' never matches '/'
      {"a*b", "a/b", No},
      {"[\\]a]", "]", Yes},
      {"[\\-]", "-", Yes},
      {"[x\\-]", "x", Yes},
      {"[x\\-]", "-", Yes},
      {"[x\\-]", "z", No},
      {"[\\-x]", "x", Yes},
      {"[\\-x]", "-", Yes},
      {"[\\-x]", "a", No},
      {"*x", "xxx", Yes},
      {"conf.d/*.toml", "conf.d/a.toml", Yes},
      {"conf.d/*.toml", "conf.d/sub/a.toml", No},
      // Malformed patterns.
      {"[]a]", "]", Bad},  // an empty class
      {"[-]", "-", Bad},
      {"[x-]", "x", Bad},
      {"[x-]", "-", Bad},
      {"[x-]", "z", Bad},
      {"[-x]", "x", Bad},
      {"[-x]", "-", Bad},
      {"[-x]", "a", Bad},
      {"\\", "a", Bad},  // a trailing backslash
      {"[a-b-c]", "a", Bad},
      {"[", "a", Bad},  // unclosed
      {"[^", "a", Bad},
      {"[^bc", "a", Bad},
      {"a[", "a", Bad},
      {"a[", "ab", Bad},
      {"a[", "x", Bad},
      {"a/b[", "x", Bad},
      {"*x[", "xxx", Bad},   // found even though the name already failed to match
      {"[\xff]", "a", Bad},  // invalid UTF-8 inside a class
  };
  for (const auto& c : cases) {
    auto got = MatchPattern(c.pattern, c.name);
    if (c.want == Bad) {
      // ASSERT ends the table here, because error() below has a meaning only when there is no
      // value.
      ASSERT_FALSE(got.has_value()) << c.pattern << " vs " << c.name;
      EXPECT_TRUE(got.error().Is(ErrBadPattern));
      EXPECT_EQ(got.error().message(), "syntax error in pattern");
    } else {
      ASSERT_TRUE(got.has_value())
          << c.pattern << " vs " << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want == Yes) << c.pattern << " vs " << c.name;
    }
  }
}

TEST(Paths, CleanDirJoin) {
  struct Case {
    std::string in, clean;
  } cleans[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/../a", "/a"},
      {"/a/b/..", "/a"},
      {"./x/*.toml", "x/*.toml"},
      {"a/../../b", "../b"},
  };
  // A ".." removes the element before it. In "a/../../b" the first one cancels "a" and the second
  // has nothing left to cancel, so it stays and gives "../b"; under a root, as in "/../a", it is
  // dropped.
  for (const auto& c : cleans) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;

  struct DirCase {
    std::string in, dir;
  } dirs[] = {
      {"/etc/quarlo/quarlo.toml", "/etc/quarlo"},
      {"/quarlo.toml", "/"},
      {"quarlo.toml", "."},
      {"conf//x.toml", "conf"},
      {"./a/../b/x.toml", "b"},
  };
  // The directory part is cleaned as well: "./a/../b/x.toml" loses its last element and the rest
  // shortens to "b".
  for (const auto& c : dirs) EXPECT_EQ(DirPath(c.in), c.dir) << c.in;

  // Joining cleans the result, so ".." in the second part can climb out of the first. Two empty
  // parts give an empty string, unlike CleanPath, which turns an empty path into ".".
  EXPECT_EQ(JoinPath("/etc/quarlo", "conf.d/*.toml"), "/etc/quarlo/conf.d/*.toml");
  EXPECT_EQ(JoinPath(".", "*.toml"), "*.toml");
  EXPECT_EQ(JoinPath("/etc", "../x/./y"), "/x/y");
  EXPECT_EQ(JoinPath("/etc", ""), "/etc");
  EXPECT_EQ(JoinPath("", ""), "");
}

// The tree holds both b.toml and B.toml, so these tests need a file system that tells letter case
// apart; elsewhere the two would be one file and the expected lists would not fit.
class GlobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"conf.d/a.toml", "conf.d/b.toml", "conf.d/B.toml", "conf.d/.hidden.toml",
                          "conf.d/notes.txt", "conf.d/sub/c.toml", "conf.d/sub2/d.toml",
                          "conf.d/sub2/e.txt", "other/f.toml", "lit[eral]/g.toml"}) {
      dir_.write(f, "");
    }
  }
  // Uses EXPECT because gtest's ASSERT macros work only in functions returning void; after a
  // failure the early return keeps the missing value from being read.
  std::vector<std::string> glob(const std::string& rel) {
    auto got = Glob(dir_ / rel);
    EXPECT_TRUE(got.has_value()) << rel << ": " << got.error().message();
    if (!got) return {};
    // Report paths relative to the temp dir for readable expectations.
    std::vector<std::string> out;
    for (auto& p : *got) {
      // rfind with position 0 tests for a prefix only. The cut below relies on it, removing the
      // directory and one slash.
      EXPECT_EQ(p.rfind(dir_.path() + "/", 0), 0u) << p;
      out.push_back(p.substr(dir_.path().size() + 1));
    }
    return out;
  }
  TempDir dir_;
};

using V = std::vector<std::string>;

TEST_F(GlobTest, Expansion) {
  // The order is by byte value: '.' (0x2e), then 'B' (0x42), then 'a' (0x61).
  EXPECT_EQ(glob("conf.d/*.toml"),
            (V{"conf.d/.hidden.toml", "conf.d/B.toml", "conf.d/a.toml", "conf.d/b.toml"}));
  EXPECT_EQ(glob("conf.d/[ab].toml"), (V{"conf.d/a.toml", "conf.d/b.toml"}));
  // A class takes exactly one character, so .hidden.toml and the longer names drop out, while 'B'
  // counts as different from 'a'.
  EXPECT_EQ(glob("conf.d/[^a].toml"), (V{"conf.d/B.toml", "conf.d/b.toml"}));
  EXPECT_EQ(glob("conf.d/?.toml"), (V{"conf.d/B.toml", "conf.d/a.toml", "conf.d/b.toml"}));
  EXPECT_EQ(glob("conf.d/\\a.toml"), (V{"conf.d/a.toml"}));
  // Every directory level is expanded.
  EXPECT_EQ(glob("conf.d/*/*.toml"), (V{"conf.d/sub/c.toml", "conf.d/sub2/d.toml"}));
  EXPECT_EQ(glob("*/*/*"), (V{"conf.d/sub/c.toml", "conf.d/sub2/d.toml", "conf.d/sub2/e.txt"}));
  EXPECT_EQ(glob("*/f.toml"), (V{"other/f.toml"}));
  // The '?' needs a character after "sub", which excludes conf.d/sub. The match is a directory, so
  // results are not limited to regular files.
  EXPECT_EQ(glob("conf.d/sub?"), (V{"conf.d/sub2"}));
  // Escaped metacharacters name a literal directory.
  EXPECT_EQ(glob("lit\\[eral\\]/*.toml"), (V{"lit[eral]/g.toml"}));
  // Nothing matched is no error.
  EXPECT_EQ(glob("conf.d/*.yaml"), V{});
  EXPECT_EQ(glob("missing/*.toml"), V{});
  EXPECT_EQ(glob("conf.d/a.toml/*"), V{});  // a file where a directory should be
}

TEST_F(GlobTest, LiteralPaths) {
  // Without metacharacters the pattern names itself, unchanged, when the path exists.
  auto got = Glob(dir_ / "conf.d//a.toml");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, V{dir_ / "conf.d//a.toml"});
  got = Glob(dir_ / "conf.d/missing.toml");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  // A dangling symbolic link exists.
  ASSERT_EQ(::symlink("nowhere", (dir_ / "conf.d/dangling.toml").c_str()), 0);
  got = Glob(dir_ / "conf.d/dangling.toml");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, V{dir_ / "conf.d/dangling.toml"});
}

TEST_F(GlobTest, MalformedPatterns) {
  // The defect must be reported wherever it stands: in a directory element, after a star, or below
  // a directory that does not exist and so offers no names to compare.
  for (const std::string rel : {"conf.d/[", "conf.d/[/*.toml", "missing/a[", "conf.d/*\\"}) {
    auto got = Glob(dir_ / rel);
    ASSERT_FALSE(got.has_value()) << rel;
    EXPECT_TRUE(got.error().Is(ErrBadPattern)) << rel;
  }
}

// Runs `f` with the effective user id of "nobody" when the test runs as root (for whom
// permissions are not enforced); returns false if that is impossible.
template <typename F>
bool asUnprivileged(const TempDir& dir, F f) {
  if (::geteuid() != 0) {
    f();
    return true;
  }
  // The mode is changed first, while the process still has root's rights; without search
  // permission on the temp directory the other user could not reach anything inside it.
  if (::chmod(dir.path().c_str(), 0755) != 0 || ::seteuid(65534) != 0) return false;
  f();
  // seteuid changed the effective id alone, which is what allows the way back to 0. A failed
  // return is reported as false too.
  return ::seteuid(0) == 0;
}

TEST_F(GlobTest, UnreadableDirectoryContributesNothing) {
  dir_.write("locked/x.toml", "");
  dir_.write("open/x.toml", "");
  ASSERT_EQ(::chmod((dir_ / "locked").c_str(), 0), 0);
  bool ran = asUnprivileged(dir_, [&] {
    if (::access((dir_ / "locked").c_str(), R_OK) == 0) return;  // not enforced
    EXPECT_EQ(glob("locked/*.toml"), V{});
    // "locked" sorts before "open", so an expansion that gave up at the first unreadable directory
    // would lose open/x.toml.
    EXPECT_EQ(glob("*/x.toml"), V{"open/x.toml"});
    EXPECT_EQ(glob("conf.d/a.toml"), V{"conf.d/a.toml"});
  });
  if (!ran) GTEST_SKIP() << "cannot drop privileges";
}

}  // namespace
}  // namespace quarlo::config
