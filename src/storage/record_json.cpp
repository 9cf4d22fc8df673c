/*
 * Writes record fragments by appending to a caller's string, and reads them back from parsed JSON
 * values. The writers place commas themselves, so appendRecordHead must come first and the caller
 * closes the object. The readers return false on a wrong type, possibly after filling part of
 * their output. One table of header names serves both directions.
 */
#include "storage/record_json.h"

#include "util/text.h"

namespace quarlo::storage {

void appendKey(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void appendStringMember(std::string& out, std::string_view name, std::string_view value) {
  appendKey(out, name);
  util::appendJSONString(out, value, util::JsonEscape::Record);
}

void appendStringMap(std::string& out, const MetaMap& m) {
  // std::map orders std::string keys by unsigned byte value, as the format requires.
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out.push_back(',');
    first = false;
    util::appendJSONString(out, k, util::JsonEscape::Record);
    out.push_back(':');
    util::appendJSONString(out, v, util::JsonEscape::Record);
  }
  out.push_back('}');
}

void appendRecordHead(std::string& out, std::string_view keyName, std::string_view keyValue,
                      std::string_view contentType, const MetaMap& userMetadata) {
  // The first member is written unconditionally, so whatever follows can start with a comma.
  out.push_back('{');
  appendStringMember(out, keyName, keyValue);
  if (!contentType.empty()) {
    out.push_back(',');
    appendStringMember(out, "content_type", contentType);
  }
  if (!userMetadata.empty()) {
    out.push_back(',');
    appendKey(out, "user_metadata");
    appendStringMap(out, userMetadata);
  }
}

namespace {

// The record names of the standard headers, in the order they are written.
struct headerMember {
  std::string_view name;
  std::string StandardHeaders::*field;
};
// A header added here must also be tested in StandardHeaders::empty(), or a record with only that
// header set would lose it on writing.
constexpr headerMember kHeaderMembers[] = {
    {"cache_control", &StandardHeaders::CacheControl},
    {"content_disposition", &StandardHeaders::ContentDisposition},
    {"content_encoding", &StandardHeaders::ContentEncoding},
    {"content_language", &StandardHeaders::ContentLanguage},
    {"expires", &StandardHeaders::Expires},
};

}  // namespace

void appendStandardHeaders(std::string& out, const StandardHeaders& h) {
  // Returning before the comma keeps the record valid and free of an empty "headers" object.
  if (h.empty()) return;
  out.push_back(',');
  appendKey(out, "headers");
  out.push_back('{');
  bool first = true;
  for (const auto& m : kHeaderMembers) {
    const std::string& value = h.*m.field;
    if (value.empty()) continue;
    // Skipped headers must leave no stray comma: with only cache_control "no-cache" and expires
    // "0" set, the result is `,"headers":{"cache_control":"no-cache","expires":"0"}`.
    if (!first) out.push_back(',');
    first = false;
    appendStringMember(out, m.name, value);
  }
  out.push_back('}');
}

bool readStandardHeaders(const Json& v, StandardHeaders& out) {
  out = {};
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, item] : v.items()) {
    for (const auto& m : kHeaderMembers) {
      // A null member keeps what an earlier match stored: "expires":"0" followed by "Expires":null
      // still gives "0".
      if (util::equalFold(k, m.name) && !readString(item, out.*m.field)) return false;
    }
  }
  return true;
}

bool readString(const Json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool readStringMap(const Json& v, MetaMap& out) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, item] : v.items()) {
    std::string s;
    if (!readString(item, s)) return false;
    // Names are kept exactly as spelled, without case folding; a null value is stored as an empty
    // string.
    out[k] = std::move(s);
  }
  return true;
}

Json parseJson(std::string_view text) {
  // A discarded value is neither null nor an object, so the readers above reject it without a
  // separate check.
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace quarlo::storage
