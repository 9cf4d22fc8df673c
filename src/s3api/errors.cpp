#include "s3api/errors.h"

#include <array>
#include <utility>

#include "s3api/xml.h"

namespace quarlo::s3api {

const apiError errAccessDenied{"AccessDenied", "Access Denied"};
const apiError errNoSuchBucket{"NoSuchBucket", "The specified bucket does not exist"};
const apiError errSignatureDoesNotMatch{
    "SignatureDoesNotMatch",
    "The request signature we calculated does not match the signature you provided"};
const apiError errRequestTimeTooSkewed{
    "RequestTimeTooSkewed",
    "The difference between the request time and the current time is too large"};

namespace {
constexpr std::array<std::pair<std::string_view, int>, 21> kStatus{{
    {"AccessDenied", 403},
    {"SignatureDoesNotMatch", 403},
    {"InvalidAccessKeyId", 403},
    {"RequestTimeTooSkewed", 403},
    {"ExpiredToken", 403},
    {"NoSuchBucket", 404},
    {"NoSuchKey", 404},
    {"NoSuchUpload", 404},
    {"NoSuchVersion", 404},
    {"InvalidRequest", 400},
    {"InvalidArgument", 400},
    {"InvalidPart", 400},
    {"InvalidPartOrder", 400},
    {"MalformedXML", 400},
    {"MissingContentLength", 411},
    {"EntityTooSmall", 400},
    {"PreconditionFailed", 412},
    {"BucketAlreadyExists", 409},
    {"MethodNotAllowed", 405},
    {"InternalError", 500},
    {"NotImplemented", 501},
}};
}  // namespace

int errorStatus(std::string_view code) {
  for (const auto& [c, status] : kStatus) {
    if (c == code) return status;
  }
  return 400;
}

std::string errorDocument(std::string_view code, std::string_view message,
                          std::string_view resource, std::string_view requestId) {
  XmlWriter x;
  x.open("Error")
      .element("Code", code)
      .element("Message", message)
      .elementOmitEmpty("Resource", resource)
      .elementOmitEmpty("RequestId", requestId)
      .close();
  return x.take();
}

}  // namespace quarlo::s3api
