// What the object operations and the listing report about one object.
#pragma once

#include <cstdint>
#include <string>

#include "storage/record_json.h"
#include "util/timefmt.h"

namespace quarlo::storage {

struct ObjectInfo {
  std::string Key;                  // as the caller passed it (listing: as found on disk)
  std::int64_t Size = 0;            // file size in bytes
  util::TimePoint LastModified{};   // the file's modification time (UTC)
  std::string ETag;                 // unquoted, from the metadata record
  std::string ContentType;          // may be empty; the HTTP layer applies its default
  MetaMap UserMetadata;             // may be empty
};

}  // namespace quarlo::storage
