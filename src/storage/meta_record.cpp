/*
 * Turns an object's metadata into the JSON text kept for it and back again, reading more loosely
 * than it writes: field names match in any letter case and unknown ones are skipped.
 */
#include "storage/meta_record.h"

#include "storage/key.h"
#include "storage/record_json.h"
#include "util/text.h"

namespace quarlo::storage {

std::string metaPath(std::string_view key) {
  std::string p(metaDir);
  p.append("/").append(key).append(".json");
  return p;
}

std::string encodeObjectMeta(const ObjectMeta& m) {
  std::string out;
  appendRecordHead(out, "etag", m.ETag, m.ContentType, m.UserMetadata);
  // appendRecordHead leaves the JSON object open; this brace closes it.
  out.push_back('}');
  return out;
}

std::optional<ObjectMeta> decodeObjectMeta(std::string_view data) {
  Json j = parseJson(data);
  if (!j.is_object()) return std::nullopt;
  ObjectMeta m;
  for (const auto& [k, v] : j.items()) {
    bool ok = true;
    if (util::equalFold(k, "etag")) {
      ok = readString(v, m.ETag);
    } else if (util::equalFold(k, "content_type")) {
      ok = readString(v, m.ContentType);
    } else if (util::equalFold(k, "user_metadata")) {
      ok = readStringMap(v, m.UserMetadata);
    }
    // One unreadable field rejects the whole record.
    if (!ok) return std::nullopt;
  }
  return m;
}

}  // namespace quarlo::storage
