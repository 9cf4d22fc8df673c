/*
 * Adds and strips the double quotes around ETags, and recognises the MD5 form by length and
 * alphabet.
 */
#include "storage/etag.h"

namespace quarlo::storage {

std::string quotedETag(std::string_view etag) {
  std::string out;
  out.reserve(etag.size() + 2);
  out.push_back('"');
  out.append(etag);
  out.push_back('"');
  return out;
}

std::string unquotedETag(std::string_view etag) {
  // Without the size check a lone quote would match as both ends and size - 2 would wrap.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return std::string(etag);
}

bool isContentMD5(std::string_view etag) {
  return etag.size() == 32 && etag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace quarlo::storage
