// The flexible checksums S3 clients send with an upload (x-amz-checksum-<name>):
// CRC32 (zlib), CRC32C (the SSE 4.2 instruction where the CPU has it), CRC64/NVME
// (our own slicing-by-8 tables: no Debian package provides it), SHA-1 and SHA-256
// (OpenSSL). Values are raw big-endian bytes; headers carry them in base64.
//
// Pure functions and per-stream Checksum objects; a Checksum belongs to one thread at a
// time, everything else is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/digest.h"

namespace quarlo::util {

enum class ChecksumAlgorithm { CRC32, CRC32C, CRC64NVME, SHA1, SHA256 };

inline constexpr ChecksumAlgorithm kChecksumAlgorithms[] = {
    ChecksumAlgorithm::CRC32, ChecksumAlgorithm::CRC32C, ChecksumAlgorithm::CRC64NVME,
    ChecksumAlgorithm::SHA1, ChecksumAlgorithm::SHA256};

// "CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256": the name S3 uses in headers and XML.
std::string_view checksumName(ChecksumAlgorithm a);
// The algorithm of a name, without regard to ASCII case; nullopt for any other name.
std::optional<ChecksumAlgorithm> parseChecksumName(std::string_view name);
// "x-amz-checksum-crc32" and so on.
std::string checksumHeader(ChecksumAlgorithm a);
// The size of a raw value in bytes (4, 4, 8, 20, 32).
size_t checksumSize(ChecksumAlgorithm a);
// True for the CRCs, whose values over consecutive pieces can be combined into the
// value of the whole (checksumCombine).
bool checksumCombinable(ChecksumAlgorithm a);

// The running CRCs: `crc` is the value of what came before (0 to start) and the result
// the value with `data` appended; they are the finished, conditioned values.
std::uint32_t crc32(std::uint32_t crc, const void* data, size_t len);
std::uint32_t crc32c(std::uint32_t crc, const void* data, size_t len);
std::uint64_t crc64nvme(std::uint64_t crc, const void* data, size_t len);

// The raw value of a whole stream from the raw values of its first part (`first`) and
// of the part that follows (`second`, `secondLen` bytes long).
// REQUIRES: checksumCombinable(a) and both values of checksumSize(a) bytes.
std::string checksumCombine(ChecksumAlgorithm a, std::string_view first, std::string_view second,
                            std::uint64_t secondLen);

// An incremental checksum of one stream.
class Checksum final : public Hasher {
 public:
  explicit Checksum(ChecksumAlgorithm a);

  // Hasher
  void update(const void* data, size_t len) override;
  // The raw value, checksumSize(algorithm()) bytes.
  std::string finish() override;

  ChecksumAlgorithm algorithm() const { return alg_; }

 private:
  ChecksumAlgorithm alg_;
  std::uint64_t crc_ = 0;
  std::optional<Digest> digest_;  // SHA-1 and SHA-256
};

// The raw checksum of a whole byte string.
std::string checksumOf(ChecksumAlgorithm a, std::string_view data);

}  // namespace quarlo::util
