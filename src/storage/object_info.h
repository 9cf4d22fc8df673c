// What the object operations and the listing report about one object, and the part of
// it that the object's metadata record keeps.
//
// Plain values: safe to read from many threads, to change from one.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/timefmt.h"

namespace quarlo::storage {

// User metadata: lower-case names without "x-amz-meta-", mapped to their values, in
// ascending byte order of the names.
using MetaMap = std::map<std::string, std::string>;

// The flexible checksum a client had computed for an object.
struct ObjectChecksum {
  std::string Algorithm;  // "CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256"; empty: none
  std::string Type;       // "FULL_OBJECT", or "COMPOSITE" (a checksum of part checksums)
  std::string Value;      // base64; a composite value ends in "-<part count>"

  bool empty() const { return Algorithm.empty(); }
  bool operator==(const ObjectChecksum&) const = default;
};

// The standard response headers a client set on upload, kept as given and sent back
// with every read of the object. Each is empty when none was given.
struct StandardHeaders {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string Expires;

  bool empty() const {
    return CacheControl.empty() && ContentDisposition.empty() && ContentEncoding.empty() &&
           ContentLanguage.empty() && Expires.empty();
  }
  bool operator==(const StandardHeaders&) const = default;
};

// What an object's metadata record holds: what the file itself does not tell.
struct ObjectMeta {
  std::string ETag;           // unquoted: 32 lowercase hex digits, or the multipart form
  std::string ContentType;    // empty when none was given
  MetaMap UserMetadata;       // may be empty
  ObjectChecksum Checksum{};  // empty when the upload carried none
  StandardHeaders Headers{};  // empty when the upload set none

  bool operator==(const ObjectMeta&) const = default;
};

struct ObjectInfo {
  std::string Key;                 // as the caller passed it (listing: as found on disk)
  std::int64_t Size = 0;           // file size in bytes
  util::Timestamp LastModified{};  // the file's modification time (UTC)
  std::string ETag;                // unquoted, from the metadata record
  std::string ContentType;         // may be empty; the HTTP layer applies its default
  MetaMap UserMetadata;            // may be empty
  ObjectChecksum Checksum{};       // empty when none is recorded
  StandardHeaders Headers{};       // empty when none is recorded
};

}  // namespace quarlo::storage
