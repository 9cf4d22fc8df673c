// The upload record of a multipart upload and the paths of its staging directory.
//
// Layout, relative to the bucket directory:
//   .quarlo-multipart/<ID>/meta.json    the upload record (`multipartMeta`)
//   .quarlo-multipart/<ID>/part-%05d    the bytes of one part
// The record is compact JSON
// {"key":..,"content_type":..,"user_metadata":{..},"parts":{..},"checksum":{..},"headers":{..},
// "initiated":..} with "content_type"/"user_metadata"/"checksum"/"headers"/"initiated" left
// out when empty and the part
// numbers as decimal keys sorted as strings ("1","10","2"). A part holds "PartNumber",
// "ETag", "Size", "LastModified" and, when it has a checksum, "ChecksumAlgorithm" and
// "Checksum"; "checksum" is {"algorithm":..,"type":..}, what the client asked for when
// it created the upload; "initiated" is when the upload was created (RFC 3339, UTC; records
// of uploads created before it was kept lack it). Internal to the storage layer: the
// multipart store and the storage tests include it. Pure functions; thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "storage/object_info.h"
#include "storage/part_info.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::storage {

struct multipartMeta {
  std::string Key;  // destination key, cleaned
  std::string ContentType;
  MetaMap UserMetadata;
  std::map<int, PartInfo> Parts;
  ObjectChecksum Checksum{};  // Algorithm and Type only; empty when none was asked for
  StandardHeaders Headers{};  // what the object gets; empty when none was set
  std::optional<util::Timestamp> Initiated{};  // when the upload was created, if recorded
};

// A fresh upload ID: 16 random bytes as 32 lowercase hex digits.
std::string newUploadID();
// True for exactly 32 lowercase hex digits; any other ID names no upload.
bool validUploadID(std::string_view id);

std::string uploadDir(std::string_view id);
std::string uploadMetaPath(std::string_view id);
std::string partPath(std::string_view id, int partNumber);

std::string encodeUploadMeta(const multipartMeta& m);
// Parses record bytes. A missing or null "parts" gives no parts; a part key that is
// not a decimal integer, or a field of the wrong type, fails.
[[nodiscard]] util::Result<multipartMeta> decodeUploadMeta(std::string_view data);

}  // namespace quarlo::storage
