// S3 errors: the codes the server answers with, each carrying its HTTP status, and the
// error document. Everything here is immutable and safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/timefmt.h"

namespace quarlo::s3api {

// An S3 error code and the HTTP status it is answered with. The constants below are
// the only codes there are: a misspelt code does not compile, and no code is without
// its status.
class errorCode {
 public:
  // The code as the Error document spells it ("NoSuchKey").
  constexpr std::string_view name() const { return name_; }
  constexpr int status() const { return status_; }

  static const errorCode AccessDenied;               // 403
  static const errorCode SignatureDoesNotMatch;      // 403
  static const errorCode InvalidAccessKeyId;         // 403
  static const errorCode RequestTimeTooSkewed;       // 403
  static const errorCode ExpiredToken;               // 403
  static const errorCode NoSuchBucket;               // 404
  static const errorCode NoSuchKey;                  // 404
  static const errorCode NoSuchUpload;               // 404
  static const errorCode NoSuchVersion;              // 404
  static const errorCode InvalidRequest;             // 400
  static const errorCode InvalidArgument;            // 400
  static const errorCode InvalidPart;                // 400
  static const errorCode InvalidPartOrder;           // 400
  static const errorCode InvalidRange;               // 416
  static const errorCode MalformedXML;               // 400
  static const errorCode MissingContentLength;       // 411
  static const errorCode EntityTooSmall;             // 400
  static const errorCode PreconditionFailed;         // 412
  static const errorCode BadDigest;                  // 400
  static const errorCode InvalidDigest;              // 400
  static const errorCode XAmzContentSHA256Mismatch;  // 400
  static const errorCode MalformedTrailerError;      // 400
  static const errorCode BucketAlreadyExists;        // 409
  static const errorCode PathConflict;               // 409
  static const errorCode MethodNotAllowed;           // 405
  static const errorCode InternalError;              // 500
  static const errorCode NotImplemented;             // 501

  // 400: presigned URL parameters out of bounds (a lifetime too long).
  static const errorCode AuthorizationQueryParametersError;

  // Cross-origin requests (preflights) and browser form uploads.
  static const errorCode AccessForbidden;  // 403: no CORS rule allows the request
  static const errorCode BadRequest;       // 400
  static const errorCode InvalidPolicyDocument;         // 400
  static const errorCode MalformedPOSTRequest;          // 400
  static const errorCode MaxPostPreDataLengthExceeded;  // 400
  static const errorCode EntityTooLarge;                // 400

 private:
  constexpr errorCode(std::string_view name, int status) : name_(name), status_(status) {}

  std::string_view name_;
  int status_;
};

inline constexpr errorCode errorCode::AccessDenied{"AccessDenied", 403};
inline constexpr errorCode errorCode::SignatureDoesNotMatch{"SignatureDoesNotMatch", 403};
inline constexpr errorCode errorCode::InvalidAccessKeyId{"InvalidAccessKeyId", 403};
inline constexpr errorCode errorCode::RequestTimeTooSkewed{"RequestTimeTooSkewed", 403};
inline constexpr errorCode errorCode::ExpiredToken{"ExpiredToken", 403};
inline constexpr errorCode errorCode::NoSuchBucket{"NoSuchBucket", 404};
inline constexpr errorCode errorCode::NoSuchKey{"NoSuchKey", 404};
inline constexpr errorCode errorCode::NoSuchUpload{"NoSuchUpload", 404};
inline constexpr errorCode errorCode::NoSuchVersion{"NoSuchVersion", 404};
inline constexpr errorCode errorCode::InvalidRequest{"InvalidRequest", 400};
inline constexpr errorCode errorCode::InvalidArgument{"InvalidArgument", 400};
inline constexpr errorCode errorCode::InvalidPart{"InvalidPart", 400};
inline constexpr errorCode errorCode::InvalidPartOrder{"InvalidPartOrder", 400};
inline constexpr errorCode errorCode::InvalidRange{"InvalidRange", 416};
inline constexpr errorCode errorCode::MalformedXML{"MalformedXML", 400};
inline constexpr errorCode errorCode::MissingContentLength{"MissingContentLength", 411};
inline constexpr errorCode errorCode::EntityTooSmall{"EntityTooSmall", 400};
inline constexpr errorCode errorCode::PreconditionFailed{"PreconditionFailed", 412};
inline constexpr errorCode errorCode::BadDigest{"BadDigest", 400};
inline constexpr errorCode errorCode::InvalidDigest{"InvalidDigest", 400};
inline constexpr errorCode errorCode::XAmzContentSHA256Mismatch{"XAmzContentSHA256Mismatch", 400};
inline constexpr errorCode errorCode::MalformedTrailerError{"MalformedTrailerError", 400};
inline constexpr errorCode errorCode::BucketAlreadyExists{"BucketAlreadyExists", 409};
// A key whose path collides with an object or folder of the bucket ("a/b" while "a" is
// an object): the request conflicts with what the bucket holds, as 409 Conflict says.
inline constexpr errorCode errorCode::PathConflict{"PathConflict", 409};
inline constexpr errorCode errorCode::MethodNotAllowed{"MethodNotAllowed", 405};
inline constexpr errorCode errorCode::InternalError{"InternalError", 500};
inline constexpr errorCode errorCode::NotImplemented{"NotImplemented", 501};
inline constexpr errorCode errorCode::AuthorizationQueryParametersError{
    "AuthorizationQueryParametersError", 400};
inline constexpr errorCode errorCode::AccessForbidden{"AccessForbidden", 403};
inline constexpr errorCode errorCode::BadRequest{"BadRequest", 400};
inline constexpr errorCode errorCode::InvalidPolicyDocument{"InvalidPolicyDocument", 400};
inline constexpr errorCode errorCode::MalformedPOSTRequest{"MalformedPOSTRequest", 400};
inline constexpr errorCode errorCode::MaxPostPreDataLengthExceeded{"MaxPostPreDataLengthExceeded",
                                                                   400};
inline constexpr errorCode errorCode::EntityTooLarge{"EntityTooLarge", 400};

// An S3 error as a value: the code sent to the client and its message.
struct apiError {
  errorCode Code;
  std::string Message;
};

extern const apiError errAccessDenied;
extern const apiError errNoSuchBucket;
extern const apiError errSignatureDoesNotMatch;
extern const apiError errRequestTimeTooSkewed;

// The Error document (no declaration, no namespace); Resource and RequestId are
// left out when empty.
std::string errorDocument(errorCode code, std::string_view message, std::string_view resource,
                          std::string_view requestId);

// The timestamp form of every document: UTC, exactly three millisecond digits (truncated).
inline std::string formatTime(util::Timestamp t) { return util::formatISO8601Millis(t); }

}  // namespace quarlo::s3api
