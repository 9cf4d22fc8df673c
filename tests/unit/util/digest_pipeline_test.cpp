/*
 * Checks that data passed block by block through a DigestPipeline gives the same digests as
 * hashing the whole string in one call. The caller borrows a buffer with acquire(), fills some of
 * it and hands over the filled length with submit(), then collects the result with finish(), or
 * finishAll() for several hashers. Small buffers and a low inline limit let short inputs exercise
 * both the caller's thread and the helpers.
 */
#include "util/digest_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "util/checksum.h"
#include "util/hex.h"

namespace quarlo::util {
namespace {

// The fixed seed makes the bytes repeatable, so a failing size can be run again with the same
// data.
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
    // The last block is cut to what remains: 2501 bytes in blocks of 1000 go as 1000, 1000 and
    // 501. `block` must be above zero, or `off` would never advance.
    size_t n = std::min({block, buf.size(), data.size() - off});
    std::memcpy(buf.data(), data.data() + off, n);
    p.submit(n);
    off += n;
  }
  return hexEncode(p.finish());
}

TEST(DigestPipeline, SameDigestInlineAndThreaded) {
  // The limit of 2500 falls between the cases of 2500 and 2501 bytes, so both sides of the switch
  // to the helper are tested. The larger cases exceed the 3000 bytes that all buffers hold, so
  // buffers must be reused.
  const DigestPipeline::Options small{.buffers = 3, .bufferSize = 1000, .inlineBytes = 2500};
  struct Case {
    size_t size, block;
  } cases[] = {
      {0, 1000},    {1, 1000},    {999, 1000}, {2500, 1000},  // never leaves the caller's thread
      {2501, 1000}, {3000, 1000}, {10000, 7},  {100000, 999}, {100000, 1000}, {123457, 333},
  };
  for (const auto& c : cases) {
    std::string data = pattern(c.size);
    EXPECT_EQ(pipelined(data, c.block, small), md5Hex(data))
        << c.size << " in blocks of " << c.block;
  }
  std::string big = pattern(9 << 20);
  EXPECT_EQ(pipelined(big, 256 << 10, {}), md5Hex(big));
}

TEST(DigestPipeline, DestroyedWithBlocksQueued) {
  // A stream abandoned half-way (a failed upload) stops the helper without finish().
  for (int i = 0; i < 20; ++i) {
    // With two buffers and five submits, later acquire() calls depend on the helper returning
    // buffers. Repeating the round lets destruction meet the helper at different points of its
    // work.
    DigestPipeline p(Digest::Kind::MD5, {.buffers = 2, .bufferSize = 4096, .inlineBytes = 0});
    for (int j = 0; j < 5; ++j) {
      std::span<char> buf = p.acquire();
      std::memset(buf.data(), j, buf.size());
      p.submit(buf.size());
    }
  }
}

TEST(DigestPipeline, EveryHasherSeesTheWholeStream) {
  // Each hash runs on its own helper; a slow one holds buffers the others passed.
  const DigestPipeline::Options small{.buffers = 3, .bufferSize = 1000, .inlineBytes = 2500};
  for (size_t size : {size_t{0}, size_t{2400}, size_t{100000}, size_t{123457}}) {
    const std::string data = pattern(size);
    // The order here fixes the order of the results that finishAll() returns.
    std::vector<std::unique_ptr<Hasher>> hashers;
    hashers.push_back(std::make_unique<Digest>(Digest::Kind::MD5));
    hashers.push_back(std::make_unique<Digest>(Digest::Kind::SHA256));
    hashers.push_back(std::make_unique<Checksum>(ChecksumAlgorithm::CRC64NVME));
    DigestPipeline p(std::move(hashers), small);
    for (size_t off = 0; off < data.size();) {
      std::span<char> buf = p.acquire();
      // 777 stays below the bufferSize of 1000; a larger step would need clamping to buf.size(),
      // as pipelined() does.
      const size_t n = std::min<size_t>(777, data.size() - off);
      std::memcpy(buf.data(), data.data() + off, n);
      p.submit(n);
      off += n;
    }
    const std::vector<std::string> got = p.finishAll();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(hexEncode(got[0]), md5Hex(data)) << size;
    EXPECT_EQ(hexEncode(got[1]), sha256Hex(data)) << size;
    EXPECT_EQ(got[2], checksumOf(ChecksumAlgorithm::CRC64NVME, data)) << size;
  }
}

}  // namespace
}  // namespace quarlo::util
