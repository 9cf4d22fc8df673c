#include "util/digest_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "util/hex.h"

namespace quarlo::util {
namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  std::mt19937 rng(7);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Feeds `data` through the pipeline in blocks of `block` bytes (never more than a
// buffer holds) and returns the hex digest.
std::string pipelined(const std::string& data, size_t block, DigestPipeline::Options o) {
  DigestPipeline p(Digest::Kind::MD5, o);
  size_t off = 0;
  while (off < data.size()) {
    std::span<char> buf = p.acquire();
    size_t n = std::min({block, buf.size(), data.size() - off});
    std::memcpy(buf.data(), data.data() + off, n);
    p.submit(n);
    off += n;
  }
  return hexEncode(p.finish());
}

TEST(DigestPipeline, SameDigestInlineAndThreaded) {
  const DigestPipeline::Options small{.buffers = 3, .bufferSize = 1000, .inlineBytes = 2500};
  struct Case {
    size_t size, block;
  } cases[] = {
      {0, 1000},     {1, 1000},    {999, 1000},  {2500, 1000},  // never leaves the caller's thread
      {2501, 1000},  {3000, 1000}, {10000, 7},   {100000, 999}, {100000, 1000},
      {123457, 333},
  };
  for (const auto& c : cases) {
    std::string data = pattern(c.size);
    EXPECT_EQ(pipelined(data, c.block, small), md5Hex(data)) << c.size << " in blocks of " << c.block;
  }
  std::string big = pattern(9 << 20);
  EXPECT_EQ(pipelined(big, 256 << 10, {}), md5Hex(big));
}

TEST(DigestPipeline, DestroyedWithBlocksQueued) {
  // A stream abandoned half-way (a failed upload) stops the helper without finish().
  for (int i = 0; i < 20; ++i) {
    DigestPipeline p(Digest::Kind::MD5, {.buffers = 2, .bufferSize = 4096, .inlineBytes = 0});
    for (int j = 0; j < 5; ++j) {
      std::span<char> buf = p.acquire();
      std::memset(buf.data(), j, buf.size());
      p.submit(buf.size());
    }
  }
}

}  // namespace
}  // namespace quarlo::util
