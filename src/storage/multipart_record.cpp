/*
 * Turns an upload record into compact JSON and back, and derives the staging paths from an upload
 * ID. Encoding appends the members by hand in a fixed order; decoding walks the parsed document in
 * whatever order it yields, matches names through equalFold, skips names it does not know and
 * hands each part to decodePart. Nothing here touches the disk or takes a lock: a caller that
 * changes a record must hold the record lock from its read to its write. Paths are plain
 * concatenation, so an ID from outside has to pass validUploadID first.
 */
#include "storage/multipart_record.h"

#include <fmt/format.h>

#include <limits>

#include "storage/key.h"
#include "storage/record_json.h"
#include "util/number.h"
#include "util/random.h"
#include "util/text.h"

namespace quarlo::storage {

// Length and alphabet must stay in step with validUploadID, or readUploadMeta would refuse the new
// upload.
std::string newUploadID() { return util::randomHex(16); }

// Admitting digits and a to f alone keeps "/" and "." out of the paths built from the ID, and
// refusing uppercase gives each upload a single spelling.
bool validUploadID(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string uploadDir(std::string_view id) {
  return std::string(multipartDir).append("/").append(id);
}

std::string uploadMetaPath(std::string_view id) { return uploadDir(id) + "/meta.json"; }

// Pads to at least five digits: part 7 becomes "part-00007", and a longer number is written in
// full. The same number gives the same path, so a repeated upload replaces the earlier file, and
// WritePart and CompleteMultipartUpload lock on this very string.
std::string partPath(std::string_view id, int partNumber) {
  return fmt::format("{}/part-{:05d}", uploadDir(id), partNumber);
}

std::string encodeUploadMeta(const multipartMeta& m) {
  std::string out;
  // The head leaves its object open, so each later member brings its own leading comma and the
  // last push_back closes the record.
  appendRecordHead(out, "key", m.Key, m.ContentType, m.UserMetadata);
  out.append(",\"parts\":{");
  // Part numbers are written as map keys, which sort as strings.
  std::map<std::string, const PartInfo*> byName;
  // The pointers refer into m.Parts, which stays unchanged while byName is in use.
  for (const auto& [n, p] : m.Parts) byName.emplace(std::to_string(n), &p);
  bool first = true;
  for (const auto& [name, p] : byName) {
    if (!first) out.push_back(',');
    first = false;
    appendKey(out, name);
    out.append(fmt::format("{{\"PartNumber\":{},", p->PartNumber));
    appendStringMember(out, "ETag", p->ETag);
    out.append(fmt::format(",\"Size\":{},", p->Size));
    // Fractions of a second matter: CompleteMultipartUpload refuses a part file modified after
    // this time. A stamp of 10.7 s stored as 10 s would make an untouched part look changed.
    appendStringMember(out, "LastModified", util::formatRFC3339Nano(p->LastModified));
    if (!p->Checksum.empty()) {
      out.push_back(',');
      appendStringMember(out, "ChecksumAlgorithm", p->ChecksumAlgorithm);
      out.push_back(',');
      appendStringMember(out, "Checksum", p->Checksum);
    }
    out.push_back('}');
  }
  out.push_back('}');
  if (!m.Checksum.empty()) {
    out.append(",\"checksum\":{");
    appendStringMember(out, "algorithm", m.Checksum.Algorithm);
    out.push_back(',');
    appendStringMember(out, "type", m.Checksum.Type);
    out.push_back('}');
  }
  appendStandardHeaders(out, m.Headers);
  if (m.Initiated) {
    out.push_back(',');
    appendStringMember(out, "initiated", util::formatRFC3339Nano(*m.Initiated));
  }
  out.push_back('}');
  return out;
}

namespace {

util::Error malformed(std::string_view what) {
  return util::Error(fmt::format("parsing upload record: {}", what));
}

// A null succeeds and leaves `out` as the caller set it; fractions and other types fail. The
// unsigned branch checks `hi` alone, so `lo` must not be above zero nor `hi` below it.
bool readInt(const Json& v, long long lo, long long hi, long long& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto u = v.get<unsigned long long>();
    // Compared before the conversion: 9223372036854775808 would turn negative as a long long and
    // then pass the full range allowed for Size.
    if (u > static_cast<unsigned long long>(hi)) return false;
    out = static_cast<long long>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<long long>();
  return out >= lo && out <= hi;
}

// A null part, like a missing member, keeps the defaults of PartInfo; a member of the wrong type
// fails the whole record.
[[nodiscard]] util::Result<PartInfo> decodePart(const Json& j) {
  PartInfo p;
  if (j.is_null()) return p;
  if (!j.is_object()) return util::Fail(malformed("part is not an object"));
  for (const auto& [k, v] : j.items()) {
    long long n = 0;
    if (util::equalFold(k, "PartNumber")) {
      // Preloaded with the present value, so that a null, which readInt leaves alone, writes the
      // same number back.
      n = p.PartNumber;
      if (!readInt(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n)) {
        return util::Fail(malformed("bad PartNumber"));
      }
      p.PartNumber = static_cast<int>(n);
    } else if (util::equalFold(k, "ETag")) {
      if (!readString(v, p.ETag)) return util::Fail(malformed("bad ETag"));
    } else if (util::equalFold(k, "Size")) {
      n = p.Size;
      if (!readInt(v, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(),
                   n)) {
        return util::Fail(malformed("bad Size"));
      }
      p.Size = n;
    } else if (util::equalFold(k, "LastModified")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return util::Fail(malformed("bad LastModified"));
      auto t = util::parseRFC3339(v.get_ref<const std::string&>());
      if (!t) return util::Fail(malformed("bad LastModified"));
      p.LastModified = *t;
    } else if (util::equalFold(k, "ChecksumAlgorithm")) {
      if (!readString(v, p.ChecksumAlgorithm))
        return util::Fail(malformed("bad ChecksumAlgorithm"));
    } else if (util::equalFold(k, "Checksum")) {
      if (!readString(v, p.Checksum)) return util::Fail(malformed("bad Checksum"));
    }
  }
  return p;
}

}  // namespace

util::Result<multipartMeta> decodeUploadMeta(std::string_view data) {
  Json j = parseJson(data);
  if (j.is_discarded()) return util::Fail(malformed("not valid JSON"));
  if (!j.is_object()) return util::Fail(malformed("not an object"));
  multipartMeta m;
  for (const auto& [k, v] : j.items()) {
    if (util::equalFold(k, "key")) {
      if (!readString(v, m.Key)) return util::Fail(malformed("bad key"));
    } else if (util::equalFold(k, "content_type")) {
      if (!readString(v, m.ContentType)) return util::Fail(malformed("bad content_type"));
    } else if (util::equalFold(k, "user_metadata")) {
      if (!readStringMap(v, m.UserMetadata)) return util::Fail(malformed("bad user_metadata"));
    } else if (util::equalFold(k, "parts")) {
      // Names differing only in case both arrive here; clearing first lets the later one replace
      // the earlier instead of merging with it.
      m.Parts.clear();
      if (v.is_null()) continue;
      if (!v.is_object()) return util::Fail(malformed("bad parts"));
      for (const auto& [name, pj] : v.items()) {
        // Part-number keys are decimal integers with an optional sign.
        auto n = util::parseSignedDecimal(name);
        // Checked before the narrowing cast: with a 32-bit int, key "4294967297" would otherwise
        // be filed as part 1.
        if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
          return util::Fail(
              malformed(fmt::format("part key {} is not a number", util::quote(name))));
        }
        auto p = decodePart(pj);
        if (!p) return util::Fail(p.error());
        m.Parts[static_cast<int>(*n)] = std::move(*p);
      }
    } else if (util::equalFold(k, "headers")) {
      if (!readStandardHeaders(v, m.Headers)) return util::Fail(malformed("bad headers"));
    } else if (util::equalFold(k, "checksum")) {
      m.Checksum = {};
      if (v.is_null()) continue;
      if (!v.is_object()) return util::Fail(malformed("bad checksum"));
      for (const auto& [ck, cv] : v.items()) {
        // Stays true for a name that is neither of the two, so unknown members are ignored.
        bool ok = true;
        if (util::equalFold(ck, "algorithm")) ok = readString(cv, m.Checksum.Algorithm);
        if (util::equalFold(ck, "type")) ok = readString(cv, m.Checksum.Type);
        if (!ok) return util::Fail(malformed("bad checksum"));
      }
    } else if (util::equalFold(k, "initiated")) {
      // Only the upload listing reads it: a value it cannot use leaves the upload
      // usable, listed as if the time had not been recorded.
      m.Initiated.reset();
      // Without a time, ListMultipartUploads falls back to the earliest modification time found in
      // the upload's directory.
      if (v.is_string()) m.Initiated = util::parseRFC3339(v.get_ref<const std::string&>());
    }
  }
  return m;
}

}  // namespace quarlo::storage
