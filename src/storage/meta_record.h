// The metadata record of one object: its layout on disk, shared by reader and writer.
//
// A record lives at ".quarlo-meta/" + cleaned key + ".json" and holds the compact JSON
// object {"etag":..,"content_type":..,"user_metadata":{..}} in that key order;
// "content_type" and "user_metadata" are left out when empty. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/record_json.h"

namespace quarlo::storage {

struct ObjectMeta {
  std::string ETag;         // unquoted: 32 lowercase hex digits, or the multipart form
  std::string ContentType;  // empty when none was given
  MetaMap UserMetadata;     // lower-case names without "x-amz-meta-"; may be empty

  bool operator==(const ObjectMeta&) const = default;
};

// ".quarlo-meta/<key>.json" for a cleaned key.
std::string metaPath(std::string_view key);
// The record bytes.
std::string encodeObjectMeta(const ObjectMeta& m);
// Parses record bytes; nullopt when they are not a readable record.
std::optional<ObjectMeta> decodeObjectMeta(std::string_view data);

}  // namespace quarlo::storage
