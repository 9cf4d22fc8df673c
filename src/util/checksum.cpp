/*
 * Computes the checksums by several routes: zlib for CRC32, a CPU instruction or lookup tables for
 * CRC32C, tables alone for CRC64NVME, and Digest for the SHA kinds. A Checksum picks its route
 * from the algorithm and carries the state between updates. CRC values pass between calls in
 * finished form, so the table and instruction routes undo the final inversion on entry and redo it
 * at the end. Combining two CRCs advances the first over the length of the second without reading
 * any data.
 */
#include "util/checksum.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "util/text.h"

namespace quarlo::util {

namespace {

// Reflected polynomials of the CRCs, as their table-driven forms use them.
constexpr std::uint32_t kCrc32cPoly = 0x82f63b78;
constexpr std::uint64_t kCrc64NvmePoly = 0x9a6c9329ac4bc9b5;
// Needed only for combining, since zlib does the CRC32 hashing.
constexpr std::uint32_t kCrc32Poly = 0xedb88320;

// Table 0 holds the effect of one byte on a zero register; table s holds that of the same byte
// followed by s zero bytes, derived by pushing the entry of table s - 1 through one more zero
// byte.
template <typename T>
constexpr std::array<std::array<T, 256>, 8> slicingTables(T poly) {
  std::array<std::array<T, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    T c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    t[0][i] = c;
  }
  for (unsigned i = 0; i < 256; ++i) {
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  }
  return t;
}

constexpr auto kCrc64Tables = slicingTables<std::uint64_t>(kCrc64NvmePoly);
constexpr auto kCrc32cTables = slicingTables<std::uint32_t>(kCrc32cPoly);

// Slicing-by-8 over the raw (unconditioned) register. Little-endian loads: the
// reflected CRCs consume the lowest byte first, and a 32-bit register meets only the
// first four bytes of each word.
template <typename T>
T sliceBy8(const std::array<std::array<T, 256>, 8>& t, T crc, const unsigned char* p, size_t len) {
  while (len >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // The register folds into the leading bytes of the word. The first byte still has seven bytes
    // after it, hence table 7, while the last has none and takes table 0.
    word ^= static_cast<std::uint64_t>(crc);
    crc = static_cast<T>(t[7][word & 0xff] ^ t[6][(word >> 8) & 0xff] ^ t[5][(word >> 16) & 0xff] ^
                         t[4][(word >> 24) & 0xff] ^ t[3][(word >> 32) & 0xff] ^
                         t[2][(word >> 40) & 0xff] ^ t[1][(word >> 48) & 0xff] ^ t[0][word >> 56]);
    p += 8;
    len -= 8;
  }
  while (len-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xff];
  return crc;
}

// The target attribute allows the instruction in this function alone, so callers must check
// kHaveSse42 first.
__attribute__((target("sse4.2"))) std::uint32_t crc32cHardware(std::uint32_t crc,
                                                               const unsigned char* p, size_t len) {
  std::uint64_t c = crc;
  while (len >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    len -= 8;
  }
  auto c32 = static_cast<std::uint32_t>(c);
  while (len-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return c32;
}

const bool kHaveSse42 = __builtin_cpu_supports("sse4.2");

// x^(8·len) applied to a CRC register: the combination of zlib's crc32_combine, for
// any reflected CRC of at most 64 bits whose start and final values are all ones.
std::uint64_t gf2Times(const std::uint64_t* mat, std::uint64_t vec) {
  // mat[n] is what the operator makes of bit n alone, so the result is the XOR of the entries for
  // the bits set in vec.
  std::uint64_t sum = 0;
  for (; vec != 0; vec >>= 1, ++mat) {
    if (vec & 1) sum ^= *mat;
  }
  return sum;
}

// Applying the operator to its own columns gives the operator applied twice. The two arrays must
// differ, because mat is read while square is written.
void gf2Square(std::uint64_t* square, const std::uint64_t* mat, int width) {
  for (int n = 0; n < width; ++n) square[n] = gf2Times(mat, mat[n]);
}

std::uint64_t crcCombine(std::uint64_t crc1, std::uint64_t crc2, std::uint64_t len2,
                         std::uint64_t poly, int width) {
  if (len2 == 0) return crc1;
  std::uint64_t even[64], odd[64];
  odd[0] = poly;  // the operator for one zero bit
  // A set bit n above 0 just moves down to n - 1, while bit 0 drops out and brings in the
  // polynomial.
  std::uint64_t row = 1;
  for (int n = 1; n < width; ++n) {
    odd[n] = row;
    row <<= 1;
  }
  gf2Square(even, odd, width);  // two zero bits
  gf2Square(odd, even, width);  // four zero bits
  // Each squaring doubles the zero bits, so the first one here stands for one zero byte and
  // matches the lowest bit of len2. With len2 = 5 the operators for 1 and 4 bytes are applied and
  // the one for 2 is skipped.
  do {
    gf2Square(even, odd, width);
    if (len2 & 1) crc1 = gf2Times(even, crc1);
    len2 >>= 1;
    if (len2 == 0) break;
    gf2Square(odd, even, width);
    if (len2 & 1) crc1 = gf2Times(odd, crc1);
    len2 >>= 1;
  } while (len2 != 0);
  // The all-ones start and final values cancel out, so the finished values can be XORed as they
  // are.
  return crc1 ^ crc2;
}

std::string bigEndian(std::uint64_t v, size_t bytes) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::uint64_t fromBigEndian(std::string_view raw) {
  std::uint64_t v = 0;
  for (char c : raw) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

}  // namespace

std::string_view checksumName(ChecksumAlgorithm a) {
  switch (a) {
    case ChecksumAlgorithm::CRC32:
      return "CRC32";
    case ChecksumAlgorithm::CRC32C:
      return "CRC32C";
    case ChecksumAlgorithm::CRC64NVME:
      return "CRC64NVME";
    case ChecksumAlgorithm::SHA1:
      return "SHA1";
    case ChecksumAlgorithm::SHA256:
      break;
  }
  return "SHA256";
}

std::optional<ChecksumAlgorithm> parseChecksumName(std::string_view name) {
  for (ChecksumAlgorithm a : kChecksumAlgorithms) {
    if (equalFold(name, checksumName(a))) return a;
  }
  return std::nullopt;
}

std::string checksumHeader(ChecksumAlgorithm a) {
  return "x-amz-checksum-" + toLowerASCII(checksumName(a));
}

size_t checksumSize(ChecksumAlgorithm a) {
  switch (a) {
    case ChecksumAlgorithm::CRC32:
    case ChecksumAlgorithm::CRC32C:
      return 4;
    case ChecksumAlgorithm::CRC64NVME:
      return 8;
    case ChecksumAlgorithm::SHA1:
      return 20;
    case ChecksumAlgorithm::SHA256:
      break;
  }
  return 32;
}

bool checksumCombinable(ChecksumAlgorithm a) {
  return a == ChecksumAlgorithm::CRC32 || a == ChecksumAlgorithm::CRC32C ||
         a == ChecksumAlgorithm::CRC64NVME;
}

std::uint32_t crc32(std::uint32_t crc, const void* data, size_t len) {
  // crc32_z takes a size_t length, where zlib's crc32 takes a narrower unsigned int.
  return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), len));
}

std::uint32_t crc32c(std::uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Inverting turns the starting 0 into the all-ones register, and a finished value back into the
  // register it came from.
  const std::uint32_t reg = ~crc;
  if (kHaveSse42) return ~crc32cHardware(reg, p, len);
  return ~sliceBy8(kCrc32cTables, reg, p, len);
}

std::uint64_t crc64nvme(std::uint64_t crc, const void* data, size_t len) {
  return ~sliceBy8(kCrc64Tables, ~crc, static_cast<const unsigned char*>(data), len);
}

std::string checksumCombine(ChecksumAlgorithm a, std::string_view first, std::string_view second,
                            std::uint64_t secondLen) {
  const std::uint64_t c1 = fromBigEndian(first), c2 = fromBigEndian(second);
  switch (a) {
    case ChecksumAlgorithm::CRC32:
      return bigEndian(crcCombine(c1, c2, secondLen, kCrc32Poly, 32), 4);
    case ChecksumAlgorithm::CRC32C:
      return bigEndian(crcCombine(c1, c2, secondLen, kCrc32cPoly, 32), 4);
    // The precondition leaves only CRC64NVME to come here.
    default:
      break;
  }
  return bigEndian(crcCombine(c1, c2, secondLen, kCrc64NvmePoly, 64), 8);
}

// digest_ stays empty for the CRCs, which finish() relies on to choose its result.
Checksum::Checksum(ChecksumAlgorithm a) : alg_(a) {
  if (a == ChecksumAlgorithm::SHA1) digest_.emplace(Digest::Kind::SHA1);
  if (a == ChecksumAlgorithm::SHA256) digest_.emplace(Digest::Kind::SHA256);
}

void Checksum::update(const void* data, size_t len) {
  switch (alg_) {
    case ChecksumAlgorithm::CRC32:
      crc_ = crc32(static_cast<std::uint32_t>(crc_), data, len);
      return;
    case ChecksumAlgorithm::CRC32C:
      crc_ = crc32c(static_cast<std::uint32_t>(crc_), data, len);
      return;
    case ChecksumAlgorithm::CRC64NVME:
      crc_ = crc64nvme(crc_, data, len);
      return;
    default:
      digest_->update(data, len);
  }
}

std::string Checksum::finish() {
  if (digest_) return digest_->finish();
  return bigEndian(crc_, checksumSize(alg_));
}

std::string checksumOf(ChecksumAlgorithm a, std::string_view data) {
  Checksum c(a);
  c.update(data.data(), data.size());
  return c.finish();
}

}  // namespace quarlo::util
