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
// ".quarlo-meta/<dir>/.json": the record of the folder marker "<dir>/", whose object is
// the directory <dir> itself. It cannot be the record of any object: that would need a
// key whose last segment is empty, and no cleaned key has one. It sits among the
// records of the objects inside the folder, and has the same layout as theirs.
std::string folderMetaPath(std::string_view dir);
// The record bytes.
std::string encodeObjectMeta(const ObjectMeta& m);
// Parses record bytes; nullopt when they are not a readable record.
std::optional<ObjectMeta> decodeObjectMeta(std::string_view data);

}  // namespace quarlo::storage
