// The parts of a multipart upload as callers see them: a part as it was recorded, and
// one entry of a completion request.
//
// Plain values: safe to read from many threads, to change from one.
#pragma once

#include <cstdint>
#include <string>

#include "util/timefmt.h"

namespace quarlo::storage {

// One uploaded part, as recorded and as ListParts reports it.
struct PartInfo {
  int PartNumber = 0;
  std::string ETag;  // 32 lowercase hex digits of the part's MD5, unquoted
  std::int64_t Size = 0;
  util::Timestamp LastModified{};  // when the part upload finished (UTC)
  std::string ChecksumAlgorithm{};  // "CRC32", ...; empty when the part carried no checksum
  std::string Checksum{};           // base64 of the part's checksum

  bool operator==(const PartInfo&) const = default;
};

// One entry of a completion request.
struct CompletedPart {
  int PartNumber = 0;
  std::string ETag;  // without surrounding quotes
};

}  // namespace quarlo::storage
