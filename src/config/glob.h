// Shell-style filename patterns and lexical path helpers for the include list. The
// semantics are those of a POSIX shell's per-element matching as Go's path/filepath
// implements it:
//   `*`      any run of bytes other than '/', including an empty run and a leading '.'
//   `?`      exactly one character (one UTF-8 code point) other than '/'
//   `[...]`  one character from a class of single characters and ranges (a-z);
//            `[^...]` negates; `\` escapes inside the class; an empty class is malformed
//   `\c`     the character c literally
// Everything here is pure except Glob, which reads the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quarlo::config {

// The error of a malformed pattern: "syntax error in pattern".
extern const util::Error ErrBadPattern;

// Whether `name` matches `pattern` as a whole. Fails with ErrBadPattern when the
// pattern is malformed (an unclosed '[', an empty class, a trailing '\', a range
// missing an end); a malformed pattern may still report a mismatch earlier than its
// syntax error would be found, so callers that must reject bad patterns validate first
// (Glob does).
[[nodiscard]] util::Result<bool> MatchPattern(std::string_view pattern, std::string_view name);

// Expands `pattern` against the file system. Every directory level may hold
// metacharacters. A pattern without metacharacters yields itself when the path exists
// (lstat: a dangling symbolic link counts) and nothing otherwise. Unreadable
// directories and other I/O errors contribute nothing; only a malformed pattern fails
// (ErrBadPattern). Matches within one directory come in byte order; callers that need
// a total order sort the result.
[[nodiscard]] util::Result<std::vector<std::string>> Glob(std::string_view pattern);

// Lexical cleaning of a slash-separated path: repeated '/' collapsed, "." elements
// dropped, "name/.." pairs removed, ".." at the root dropped; "" becomes ".".
std::string CleanPath(std::string_view path);

// The directory part of `path`: everything before its last '/', cleaned; "/" for a
// file in the root directory; "." when the path has no '/'.
std::string DirPath(std::string_view path);

// Joins the non-empty elements with '/' and cleans the result ("" when all are empty).
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace quarlo::config
