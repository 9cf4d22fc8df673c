// Conditional requests: the preconditions of a read (If-Match, If-None-Match,
// If-Modified-Since, If-Unmodified-Since, and their x-amz-copy-source-if-* forms on the
// source of a copy), evaluated with HTTP's precedence, and those of a write (If-None-Match
// "*" and If-Match), which storage decides under the key's lock.
//
// Pure functions; thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "s3api/errors.h"
#include "storage/object_info.h"
#include "storage/upload_checks.h"
#include "util/headers.h"
#include "util/timefmt.h"

namespace quarlo::s3api {

// The four precondition headers of a read, as sent ("" when absent).
struct readConditions {
  std::string_view ifMatch;
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view ifUnmodifiedSince;
};

// If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since.
readConditions requestConditions(const util::Headers& h);
// x-amz-copy-source-if-match, -if-none-match, -if-modified-since, -if-unmodified-since.
readConditions copySourceConditions(const util::Headers& h);

enum class conditionOutcome { Proceed, NotModified, PreconditionFailed };

// The outcome for an object with `etag` (unquoted) last modified at `lastModified`,
// in HTTP's order: a false If-Match fails; without If-Match, a false
// If-Unmodified-Since fails; a matching If-None-Match is NotModified; without
// If-None-Match, an If-Modified-Since the object was not modified after is NotModified.
// Dates are compared in whole seconds, and a date that does not parse is ignored.
// If-Match uses strong comparison, If-None-Match weak; "*" matches any object; tags
// may be given with or without quotes.
conditionOutcome evaluateRead(const readConditions& c, std::string_view etag,
                              util::Timestamp lastModified);

// PreconditionFailed "At least one of the pre-conditions you specified did not hold".
extern const apiError errPreconditionFailed;

// The preconditions of a write: If-None-Match "*" (no object may be at the key) and
// If-Match (the object at the key must have one of the ETags).
struct writeConditions {
  bool ifNoneMatchAny = false;
  std::string ifMatch;  // as sent; empty when absent

  bool empty() const { return !ifNoneMatchAny && ifMatch.empty(); }
};

// The write preconditions of a request. If-None-Match with any value but "*" is
// NotImplemented, as S3 answers.
std::expected<writeConditions, apiError> parseWriteConditions(const util::Headers& h);

// The verdict on the object at the key (nullptr when there is none): nullopt when the
// write may go ahead; PreconditionFailed when If-None-Match "*" meets an object or
// If-Match another ETag; NoSuchKey when If-Match meets no object.
std::optional<apiError> checkWrite(const writeConditions& c, const storage::ObjectInfo* current);

// checkWrite as the storage condition of a write (empty when `c` is): a failure leaves
// the client's error in `rejected`. REQUIRES: `c` and `rejected` outlive the result.
storage::WriteCondition storageCondition(const writeConditions& c,
                                         std::optional<apiError>& rejected);

}  // namespace quarlo::s3api
