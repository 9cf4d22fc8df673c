/*
 * Turns a client's key into a clean relative path or an error, and splits such paths. validateKey
 * works in a fixed order: ".." segments and refused forms are looked for in the raw key, then the
 * segments are rebuilt, and reserved directories are compared last, so that "./.quarlo-meta/x" is
 * caught as well.
 */
#include "storage/key.h"

#include <algorithm>

#include "storage/errors.h"

namespace quarlo::storage {

util::Result<std::string> validateKey(std::string_view key) {
  if (key.empty()) return util::Fail(ErrInvalidKey);
  // Any segment that is exactly ".." is refused before cleaning, so that cleaning can
  // never climb out of the bucket.
  std::string framed;
  framed.reserve(key.size() + 2);
  // The added slashes let one search find ".." at either end too: "a/.." becomes "/a/../", while
  // "a..b" does not match.
  framed.append("/").append(key).append("/");
  if (framed.find("/../") != std::string::npos) return util::Fail(ErrInvalidKey);
  if (const util::Error* e = refusedKeyForm(key)) return util::Fail(*e);

  std::string clean;
  clean.reserve(key.size());
  size_t i = 0;
  // Keeps the segments that are neither empty nor ".": "/a//./b/" becomes "a/b".
  while (i < key.size()) {
    size_t j = key.find('/', i);
    if (j == std::string_view::npos) j = key.size();
    std::string_view seg = key.substr(i, j - i);
    if (!seg.empty() && seg != ".") {
      if (!clean.empty()) clean.push_back('/');
      clean.append(seg);
    }
    i = j + 1;
  }
  if (clean.empty()) return util::Fail(ErrInvalidKey);
  for (std::string_view r : reservedDirs) {
    // The slash test limits the match to whole segments, so ".quarlo-metadata" remains a usable
    // key.
    if (clean == r || (clean.size() > r.size() && clean.starts_with(r) && clean[r.size()] == '/')) {
      return util::Fail(ErrInvalidKey);
    }
  }
  return clean;
}

bool isReservedDir(std::string_view name) {
  return std::find(reservedDirs.begin(), reservedDirs.end(), name) != reservedDirs.end();
}

bool isCleanPath(std::string_view path) {
  for (size_t i = 0;;) {
    size_t j = path.find('/', i);
    std::string_view seg = path.substr(i, j == std::string_view::npos ? j : j - i);
    // An empty segment also stands for an empty path and for a leading or trailing slash, so all
    // three are refused.
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}

const util::Error* refusedKeyForm(std::string_view key) {
  if (key.find('\0') != std::string_view::npos) return &ErrNulInKey;
  for (size_t i = 0; i <= key.size();) {
    // When no slash is left, find returns the largest size_t and min turns it into the key's end;
    // `i` then passes size() and the loop stops.
    size_t j = std::min(key.find('/', i), key.size());
    if (isTempName(key.substr(i, j - i))) return &ErrTempNameKey;
    i = j + 1;
  }
  return nullptr;
}

bool isTempName(std::string_view name) {
  return name.ends_with(".tmp") && name.find(".uploading-") != std::string_view::npos;
}

// The result is a view into `path` (or the literal "."), so it must not outlive the caller's
// string.
std::string_view parentDir(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace quarlo::storage
