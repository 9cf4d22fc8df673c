/*
 * Places metadata records under the hidden metadata directory and converts ObjectMeta to and from
 * their JSON text. The two path functions give files and folder markers separate record names, and
 * the encoder and decoder share the member names. Decoding is all or nothing: the caller gets a
 * whole record or nullopt.
 */
#include "storage/meta_record.h"

#include "storage/key.h"
#include "storage/record_json.h"
#include "util/text.h"

namespace quarlo::storage {

namespace {

// {"algorithm":..,"type":..,"value":..}; null leaves it empty. A checksum without an
// algorithm or a value is none.
bool readChecksum(const Json& v, ObjectChecksum& out) {
  out = {};
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [k, item] : v.items()) {
    bool ok = true;
    if (util::equalFold(k, "algorithm")) {
      ok = readString(item, out.Algorithm);
    } else if (util::equalFold(k, "type")) {
      ok = readString(item, out.Type);
    } else if (util::equalFold(k, "value")) {
      ok = readString(item, out.Value);
    }
    // A failure can leave `out` half filled; decodeObjectMeta then drops the whole record, so the
    // partial checksum goes no further.
    if (!ok) return false;
  }
  // An empty type alone is kept.
  if (out.Algorithm.empty() || out.Value.empty()) out = {};
  return true;
}

}  // namespace

// Key "a/b" gives ".quarlo-meta/a/b.json".
std::string metaPath(std::string_view key) {
  std::string p(metaDir);
  p.append("/").append(key).append(".json");
  return p;
}

// Directory "a/b" gives ".quarlo-meta/a/b/.json"; metaPath could give that only for a key ending
// in "/", which no cleaned key does.
std::string folderMetaPath(std::string_view dir) {
  std::string p(metaDir);
  p.append("/").append(dir).append("/.json");
  return p;
}

std::string encodeObjectMeta(const ObjectMeta& m) {
  std::string out;
  appendRecordHead(out, "etag", m.ETag, m.ContentType, m.UserMetadata);
  if (!m.Checksum.empty()) {
    out.push_back(',');
    appendKey(out, "checksum");
    out.push_back('{');
    appendStringMember(out, "algorithm", m.Checksum.Algorithm);
    out.push_back(',');
    appendStringMember(out, "type", m.Checksum.Type);
    out.push_back(',');
    appendStringMember(out, "value", m.Checksum.Value);
    out.push_back('}');
  }
  appendStandardHeaders(out, m.Headers);
  out.push_back('}');
  return out;
}

std::optional<ObjectMeta> decodeObjectMeta(std::string_view data) {
  Json j = parseJson(data);
  if (!j.is_object()) return std::nullopt;
  ObjectMeta m;
  for (const auto& [k, v] : j.items()) {
    // Stays true for a member name not listed below, so unknown members are ignored rather than
    // failing the record.
    bool ok = true;
    if (util::equalFold(k, "etag")) {
      ok = readString(v, m.ETag);
    } else if (util::equalFold(k, "content_type")) {
      ok = readString(v, m.ContentType);
    } else if (util::equalFold(k, "user_metadata")) {
      ok = readStringMap(v, m.UserMetadata);
    } else if (util::equalFold(k, "checksum")) {
      ok = readChecksum(v, m.Checksum);
    } else if (util::equalFold(k, "headers")) {
      ok = readStandardHeaders(v, m.Headers);
    }
    if (!ok) return std::nullopt;
  }
  return m;
}

}  // namespace quarlo::storage
