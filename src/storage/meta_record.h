// The metadata record of one object: its layout on disk, shared by reader and writer.
//
// A record lives at ".quarlo-meta/" + cleaned key + ".json" and holds the compact JSON
// object {"etag":..,"content_type":..,"user_metadata":{..},"checksum":{..},"headers":{..}}
// in that key order; "content_type", "user_metadata", "checksum" and "headers" are left
// out when empty. "checksum" is {"algorithm":..,"type":..,"value":..}; "headers" holds the
// standard headers set on upload (record_json.h); records without them stay valid. Internal to
// the storage layer: Bucket's record store and the storage tests include it. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/object_info.h"

namespace quarlo::storage {

// ".quarlo-meta/<key>.json" for a cleaned key.
std::string metaPath(std::string_view key);
// The record bytes.
std::string encodeObjectMeta(const ObjectMeta& m);
// Parses record bytes; nullopt when they are not a readable record.
std::optional<ObjectMeta> decodeObjectMeta(std::string_view data);

}  // namespace quarlo::storage
