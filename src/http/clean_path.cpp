/*
 * Splits a path at its slashes, keeps a stack of the surviving names and rebuilds the path from
 * it; a companion check recognises a path already in that form without building anything.
 */
#include "http/clean_path.h"

#include <vector>

namespace quarlo::http {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> segs;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // At the root there is nothing to pop, so "/../a" becomes "/a".
      if (!segs.empty()) segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  out.reserve(p.size() + 1);
  for (auto s : segs) {
    out.push_back('/');
    out.append(s);
  }
  // Only a literal final slash counts: "/a/b/" keeps it, "/a/b/.." gives "/a".
  bool trailing = p.back() == '/';
  if (out.empty() || trailing) out.push_back('/');
  return out;
}

bool isCleanPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  // Every segment after a '/' is a name; only the last may be empty (a trailing slash).
  size_t i = 1;
  while (true) {
    size_t j = p.find('/', i);
    const bool last = j == std::string_view::npos;
    std::string_view seg = p.substr(i, last ? std::string_view::npos : j - i);
    if (seg == "." || seg == ".." || (seg.empty() && !last)) return false;
    if (last) return true;
    i = j + 1;
  }
}

}  // namespace quarlo::http
