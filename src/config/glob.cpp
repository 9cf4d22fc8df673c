// Pattern matching and expansion, a faithful port of Go's path/filepath Match and Glob
// (Unix flavour), so that include patterns behave exactly as operators expect.
#include "config/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "util/text.h"

namespace quarlo::config {

const util::Error ErrBadPattern = util::Error::Sentinel("syntax error in pattern");

namespace {

// The code point at the start of s and its length; an invalid byte decodes as U+FFFD
// with length 1 (as Go's utf8.DecodeRuneInString). REQUIRES: s is not empty.
std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  char32_t cp;
  size_t n = util::decodeUTF8(s, 0, cp);
  if (n == 0) return {0xFFFD, 1};
  return {cp, n};
}

// Splits off the next chunk: leading stars (collapsed into `star`), then the text up to
// the next '*' that is outside a bracket expression.
void scanChunk(std::string_view& pattern, bool& star, std::string_view& chunk) {
  star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // A trailing '\' is reported by matchChunk.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  chunk = pattern.substr(0, i);
  pattern.remove_prefix(i);
}

// One character of a bracket expression, with its escape resolved.
bool getEsc(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  char32_t cp;
  size_t n = util::decodeUTF8(chunk, 0, cp);
  if (n == 0) return false;  // invalid UTF-8 inside a class
  r = cp;
  chunk.remove_prefix(n);
  return !chunk.empty();  // the class must still be closed
}

enum class ChunkResult { Match, NoMatch, Bad };

// Matches `chunk` (no unescaped '*' outside classes) against the start of `s`. On a
// match, `rest` is what remains of s. After the first mismatch the chunk is still
// scanned to the end so that syntax errors are always found.
ChunkResult matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [cp, n] = decodeRune(s);
          r = cp;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo, hi;
          if (!getEsc(chunk, lo)) return ChunkResult::Bad;
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!getEsc(chunk, hi)) return ChunkResult::Bad;
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(decodeRune(s).second);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ChunkResult::Bad;
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkResult::NoMatch;
  rest = s;
  return ChunkResult::Match;
}

bool hasMeta(std::string_view path) {
  return path.find_first_of("*?[\\") != std::string_view::npos;
}

// Appends to `matches` the entries of `dir` whose names match `pattern`, in byte order.
// I/O errors are ignored: the directory contributes what could be read.
[[nodiscard]] util::Status globDir(const std::string& dir, std::string_view pattern,
                                   std::vector<std::string>& matches) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    auto m = MatchPattern(pattern, n);
    if (!m) return util::Fail(m.error());
    if (*m) matches.push_back(JoinPath(dir, n));
  }
  return {};
}

// Go bounds the recursion by the number of separators; a pattern that deep is absurd.
constexpr int kMaxDepth = 10000;

[[nodiscard]] util::Result<std::vector<std::string>> globDepth(std::string_view pattern,
                                                               int depth) {
  if (depth == kMaxDepth) return util::Fail(ErrBadPattern);
  // Check that the whole pattern is well-formed before touching the file system.
  if (auto ok = MatchPattern(pattern, ""); !ok) return util::Fail(ok.error());

  std::vector<std::string> matches;
  if (!hasMeta(pattern)) {
    struct stat st;
    if (::lstat(std::string(pattern).c_str(), &st) == 0) matches.emplace_back(pattern);
    return matches;
  }

  size_t slash = pattern.rfind('/');
  std::string_view dirPart = slash == std::string_view::npos ? "" : pattern.substr(0, slash + 1);
  std::string_view file = pattern.substr(dirPart.size());
  std::string dir;
  if (dirPart.empty()) {
    dir = ".";
  } else if (dirPart == "/") {
    dir = "/";
  } else {
    dir = std::string(dirPart.substr(0, dirPart.size() - 1));  // drop the trailing '/'
  }

  if (!hasMeta(dir)) {
    if (auto st = globDir(dir, file, matches); !st) return util::Fail(st.error());
    return matches;
  }
  if (dir == pattern) return util::Fail(ErrBadPattern);  // no progress: cannot recurse

  auto dirs = globDepth(dir, depth + 1);
  if (!dirs) return util::Fail(dirs.error());
  for (const auto& d : *dirs) {
    if (auto st = globDir(d, file, matches); !st) return util::Fail(st.error());
  }
  return matches;
}

}  // namespace

util::Result<bool> MatchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    bool star;
    std::string_view chunk;
    scanChunk(pattern, star, chunk);
    if (star && chunk.empty()) {
      // A trailing '*' matches the rest of the name unless it holds a '/'.
      return name.find('/') == std::string_view::npos;
    }
    // Try the chunk at the current position. When it is the last chunk, it must
    // consume the whole name; otherwise a star could still find a longer match.
    std::string_view rest;
    ChunkResult r = matchChunk(chunk, name, rest);
    if (r == ChunkResult::Match && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (r == ChunkResult::Bad) return util::Fail(ErrBadPattern);
    bool matched = false;
    if (star) {
      // Let the star swallow i+1 bytes, never a '/'.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        std::string_view t;
        ChunkResult r2 = matchChunk(chunk, name.substr(i + 1), t);
        if (r2 == ChunkResult::Match) {
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          matched = true;
          break;
        }
        if (r2 == ChunkResult::Bad) return util::Fail(ErrBadPattern);
      }
    }
    if (matched) continue;
    // No match: still report a syntax error in the rest of the pattern.
    while (!pattern.empty()) {
      scanChunk(pattern, star, chunk);
      std::string_view ignored;
      if (matchChunk(chunk, "", ignored) == ChunkResult::Bad) return util::Fail(ErrBadPattern);
    }
    return false;
  }
  return name.empty();
}

util::Result<std::vector<std::string>> Glob(std::string_view pattern) {
  return globDepth(pattern, 0);
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        // Remove the last element.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // Cannot backtrack: keep the "..".
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string DirPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a).push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

}  // namespace quarlo::config
