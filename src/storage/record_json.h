// The JSON conventions shared by the metadata record and the upload record.
//
// Writing: compact, keys in a fixed order, map keys in ascending byte order, strings
// through util::appendJSONString(JsonEscape::Record). Reading: unknown keys ignored,
// key names matched without regard to ASCII case (a later match overrides an earlier
// one), null leaves a field empty. Pure functions; thread-safe.
//
// Only the record codecs' .cpp files include this header: it carries the JSON library,
// which no other translation unit needs.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "storage/object_info.h"

namespace quarlo::storage {

using Json = nlohmann::ordered_json;

// Appends `"name":` (the name needs no escaping).
void appendKey(std::string& out, std::string_view name);
// Appends `"name":"value"` with record escaping.
void appendStringMember(std::string& out, std::string_view name, std::string_view value);
// Appends a JSON object of the entries in ascending key order.
void appendStringMap(std::string& out, const MetaMap& m);

// Opens a record: `{"<keyName>":"<keyValue>"`, then "content_type" and
// "user_metadata" when not empty. The caller appends further members and the "}".
void appendRecordHead(std::string& out, std::string_view keyName, std::string_view keyValue,
                      std::string_view contentType, const MetaMap& userMetadata);

// Appends `,"headers":{..}` with the non-empty standard headers ("cache_control",
// "content_disposition", "content_encoding", "content_language", "expires", in that
// order); nothing when all are empty.
void appendStandardHeaders(std::string& out, const StandardHeaders& h);
// Reads the "headers" object (null gives none; unknown members are ignored). False on
// other shapes.
bool readStandardHeaders(const Json& v, StandardHeaders& out);

// Reads a string (null leaves `out` unchanged). False when `v` is another type.
bool readString(const Json& v, std::string& out);
// Reads an object of strings (null gives an empty map). False on other shapes.
bool readStringMap(const Json& v, MetaMap& out);
// Parses `text`; a discarded value when it is not JSON.
Json parseJson(std::string_view text);

}  // namespace quarlo::storage
