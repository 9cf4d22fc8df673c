/*
 * Judges the conditional headers of reads, copy sources and writes against an object's ETag and
 * modification time. Request headers and their copy-source forms fill one struct, so evaluateRead
 * serves both. Write conditions are parsed first and later decided by checkWrite, which
 * storageCondition wraps for storage to call; the client's error then travels through a variable
 * of the caller. Tag lists on either path are compared by tagListMatches.
 */
#include "s3api/conditions.h"

#include <chrono>

#include "s3api/object_common.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

// One entity tag of a list, its quotes and any weakness prefix taken off.
struct entityTag {
  // A view into the header's text, valid only while that text lives.
  std::string_view opaque;
  bool weak = false;
};

// W/"abc" gives abc marked weak; an unquoted abc gives the same text, not weak. An item with
// nothing in it, such as "" or the gap in "a,,b", gives nullopt and so matches no object.
std::optional<entityTag> parseTag(std::string_view t) {
  t = util::trimUnicodeSpace(t);
  entityTag tag;
  if (t.starts_with("W/")) {
    tag.weak = true;
    t.remove_prefix(2);
  }
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (t.empty()) return std::nullopt;
  tag.opaque = t;
  return tag;
}

// Whether the list `header` ("*" or comma-separated tags) matches `etag`.
bool tagListMatches(std::string_view header, std::string_view etag, bool weakComparison) {
  if (util::trimUnicodeSpace(header) == "*") return true;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    if (auto tag = parseTag(header.substr(0, comma))) {
      // Under strong comparison a weak tag is passed over even when its text is equal, so W/"abc"
      // does not satisfy If-Match on abc.
      if ((weakComparison || !tag->weak) && tag->opaque == etag) return true;
    }
    // The last item has no comma. Without this exit, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// Handed to storage in place of the client's error, which the caller keeps.
const util::Error& errConditionRejected() {
  static const util::Error e = util::Error::Sentinel("write precondition did not hold");
  return e;
}

// Whole seconds: HTTP dates carry no fraction.
std::int64_t seconds(util::Timestamp t) { return t.Seconds; }

}  // namespace

const apiError errPreconditionFailed{
    errorCode::PreconditionFailed, "At least one of the pre-conditions you specified did not hold"};

// The result holds views into `h`, which must outlive it.
readConditions requestConditions(const util::Headers& h) {
  return {h.get("If-Match"), h.get("If-None-Match"), h.get("If-Modified-Since"),
          h.get("If-Unmodified-Since")};
}

readConditions copySourceConditions(const util::Headers& h) {
  return {h.get("x-amz-copy-source-if-match"), h.get("x-amz-copy-source-if-none-match"),
          h.get("x-amz-copy-source-if-modified-since"),
          h.get("x-amz-copy-source-if-unmodified-since")};
}

conditionOutcome evaluateRead(const readConditions& c, std::string_view etag,
                              util::Timestamp lastModified) {
  if (!c.ifMatch.empty()) {
    if (!tagListMatches(c.ifMatch, etag, false)) return conditionOutcome::PreconditionFailed;
  } else if (auto since = util::parseHTTPDate(util::trimUnicodeSpace(c.ifUnmodifiedSince))) {
    // An object modified at 5.7 s meets a date of 5 s, since 5 > 5 is false.
    if (seconds(lastModified) > seconds(*since)) return conditionOutcome::PreconditionFailed;
  }
  // Reached only when the first pair holds, so a failed precondition wins over NotModified.
  if (!c.ifNoneMatch.empty()) {
    if (tagListMatches(c.ifNoneMatch, etag, true)) return conditionOutcome::NotModified;
  } else if (auto since = util::parseHTTPDate(util::trimUnicodeSpace(c.ifModifiedSince))) {
    if (seconds(lastModified) <= seconds(*since)) return conditionOutcome::NotModified;
  }
  return conditionOutcome::Proceed;
}

std::expected<writeConditions, apiError> parseWriteConditions(const util::Headers& h) {
  writeConditions c;
  // Asks for presence, not content, so a header sent empty is refused too instead of counting as
  // absent.
  if (h.has("If-None-Match")) {
    if (util::trimUnicodeSpace(h.get("If-None-Match")) != "*") {
      return std::unexpected(
          apiError{errorCode::NotImplemented,
                   "A header you provided implies functionality that is not implemented"});
    }
    c.ifNoneMatchAny = true;
  }
  c.ifMatch = std::string(util::trimUnicodeSpace(h.get("If-Match")));
  return c;
}

std::optional<apiError> checkWrite(const writeConditions& c, const storage::ObjectInfo* current) {
  // With both conditions set no write can pass: an object at the key fails here, and an empty key
  // fails If-Match below.
  if (c.ifNoneMatchAny && current != nullptr) return errPreconditionFailed;
  if (!c.ifMatch.empty()) {
    if (current == nullptr) return errNoSuchKey;
    if (!tagListMatches(c.ifMatch, current->ETag, false)) return errPreconditionFailed;
  }
  return std::nullopt;
}

storage::WriteCondition storageCondition(const writeConditions& c,
                                         std::optional<apiError>& rejected) {
  if (c.empty()) return {};
  return [&c, &rejected](const storage::ObjectInfo* current) -> util::Status {
    // Assigned on every call, so a call that passes also clears an earlier rejection.
    rejected = checkWrite(c, current);
    if (rejected) return util::Fail(errConditionRejected());
    return {};
  };
}

}  // namespace quarlo::s3api
