// Test helper: inflates one gzip stream with zlib, failing the test on a malformed or
// incomplete stream or trailing bytes.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace quarlo::metrics::testing {

inline std::string gunzip(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);  // gzip wrapper only
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);  // nothing after the stream
  inflateEnd(&zs);
  return out;
}

}  // namespace quarlo::metrics::testing
