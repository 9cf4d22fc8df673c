/*
 * Checks the two halves of serving compressed metrics: output of gzipCompress must inflate back to
 * its exact input, and acceptsGzip must decide from an Accept-Encoding value whether gzip may be
 * used.
 */
#include <gtest/gtest.h>

#include <string>

#include "gunzip.h"
#include "metrics/gzip.h"

namespace quarlo::metrics {
namespace {

using testing::gunzip;

TEST(Gzip, RoundTrip) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "quarlo_bucket_count{name=\"b" + std::to_string(i) + "\"} 3\n";
  std::string binary;
  // The largest product, 69999 * 7919, is about 554 million and fits an int; the cast keeps its
  // low byte, so zero and non-ASCII bytes occur too.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) >> 3));
  for (const std::string& in : {std::string(), std::string("x"), big, binary}) {
    auto z = gzipCompress(in);
    ASSERT_TRUE(z) << z.error().message();
    // A gzip member has a 10-byte header and an 8-byte trailer, so even empty input gives at least
    // 18 bytes.
    ASSERT_GE(z->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*z)[0]), 0x1f);  // gzip magic
    EXPECT_EQ(static_cast<unsigned char>((*z)[1]), 0x8b);
    EXPECT_EQ(gunzip(*z), in);
  }
  EXPECT_LT(gzipCompress(big)->size(), big.size() / 4);
}

TEST(Gzip, AcceptEncodingNegotiation) {
  struct Case {
    const char* header;
    bool want;
  } cases[] = {
      {"gzip", true},
      {"GZIP", true},
      {"gzip, deflate, br", true},
      {"deflate,gzip", true},
      {"  deflate ,  gzip  ", true},
      {"gzip;q=0.5", true},
      {"gzip; q=1.0", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"gzip;q=0.001", true},
      {"gzip;q=0", false},
      {"gzip;Q=0.000", false},
      {"gzip ; q=0.", false},
      {"gzip;q=0, gzip", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"*", false},
      {"x-gzip", false},
      {"gzipx", false},
  };
  // One acceptable gzip entry is enough, as in "gzip;q=0, gzip", while a bare "*" does not count.
  for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.header), c.want) << c.header;
}

}  // namespace
}  // namespace quarlo::metrics
