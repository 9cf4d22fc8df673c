// S3 errors: the codes the server answers with, their HTTP statuses and the error
// document. Everything here is immutable and safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/timefmt.h"

namespace quarlo::s3api {

// An S3 error as a value: the code sent to the client and its message.
struct apiError {
  std::string Code;
  std::string Message;
};

extern const apiError errAccessDenied;
extern const apiError errNoSuchBucket;
extern const apiError errSignatureDoesNotMatch;
extern const apiError errRequestTimeTooSkewed;

// HTTP status of an S3 error code; 400 for codes the table does not know.
int errorStatus(std::string_view code);

// The Error document (no declaration, no namespace); Resource and RequestId are
// left out when empty.
std::string errorDocument(std::string_view code, std::string_view message,
                          std::string_view resource, std::string_view requestId);

// The timestamp form of every document: UTC, exactly three millisecond digits (truncated).
inline std::string formatTime(util::TimePoint t) { return util::formatISO8601Millis(t); }

}  // namespace quarlo::s3api
