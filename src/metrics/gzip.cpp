/*
 * Compresses a body in memory with zlib and decides whether an Accept-Encoding value allows gzip.
 * The two public functions share no state: gzipCompress makes a single deflate pass, while
 * acceptsGzip consumes the header item by item and lets zeroQ judge each q parameter.
 */
#include "metrics/gzip.h"

#include <zlib.h>

#include <climits>

#include "util/text.h"

namespace quarlo::metrics {
namespace {

// A q-value of zero ("0", "0.", "0.0" ... "0.000") refuses the coding.
bool zeroQ(std::string_view q) {
  // "0.05" is not zero because of its 5, and an empty or malformed value such as "0x" does not
  // count as a refusal.
  if (q.empty() || q[0] != '0') return false;
  q.remove_prefix(1);
  if (q.empty()) return true;
  if (q[0] != '.') return false;
  return q.substr(1).find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

util::Result<std::string> gzipCompress(std::string_view data) {
  // zlib counts input in a uInt, so a larger size would be cut short by the cast below.
  if (data.size() > UINT_MAX) return util::Fail(util::Error("gzip: input too large"));
  z_stream zs{};
  // windowBits 15 + 16 asks zlib for the gzip wrapper instead of the zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return util::Fail(util::Error("gzip: cannot initialise compressor"));
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer is deflateBound's size, so one Z_FINISH call completes the stream.
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Runs before `rc` is checked, so the compressor's state is released on failure too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return util::Fail(util::Error("gzip: compression failed"));
  return out;
}

bool acceptsGzip(std::string_view acceptEncoding) {
  while (!acceptEncoding.empty()) {
    size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);

    size_t semi = item.find(';');
    if (!util::equalFold(util::trimSpace(item.substr(0, semi)), "gzip")) continue;
    bool refused = false;
    while (semi != std::string_view::npos) {
      item.remove_prefix(semi + 1);
      semi = item.find(';');
      std::string_view param = util::trimSpace(item.substr(0, semi));
      size_t eq = param.find('=');
      if (eq != std::string_view::npos && util::equalFold(util::trimSpace(param.substr(0, eq)), "q")) {
        // The last q decides: "gzip;q=0;q=1" is accepted.
        refused = zeroQ(util::trimSpace(param.substr(eq + 1)));
      }
    }
    // A refusal does not end the search: in "gzip;q=0, gzip" the second item accepts.
    if (!refused) return true;
  }
  return false;
}

}  // namespace quarlo::metrics
