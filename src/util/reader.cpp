#include "util/reader.h"

#include <algorithm>
#include <cstring>

namespace quarlo::util {

Result<size_t> StringReader::read(std::span<char> buf) {
  size_t n = std::min(buf.size(), data_.size());
  if (n == 0) return n;  // an empty view may have no data pointer at all
  std::memcpy(buf.data(), data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

Result<std::string> readAll(Reader& r, size_t limit) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() <= limit) {
    auto n = r.read(buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // With limit 10 and 8 bytes held, at most 3 more are kept; 11 bytes end the loop.
    out.append(buf, std::min(*n, limit + 1 - out.size()));
  }
  return out;
}

}  // namespace quarlo::util
