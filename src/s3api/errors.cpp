/*
 * Defines the ready-made errors that handlers answer with, and builds the XML body sent for an
 * error.
 */
#include "s3api/errors.h"

#include "s3api/xml.h"

namespace quarlo::s3api {

// The codes copied here are constexpr, so they are ready whatever order global objects are built
// in.
const apiError errAccessDenied{errorCode::AccessDenied, "Access Denied"};
const apiError errNoSuchBucket{errorCode::NoSuchBucket, "The specified bucket does not exist"};
const apiError errSignatureDoesNotMatch{
    errorCode::SignatureDoesNotMatch,
    "The request signature we calculated does not match the signature you provided"};
const apiError errRequestTimeTooSkewed{
    errorCode::RequestTimeTooSkewed,
    "The difference between the request time and the current time is too large"};

std::string errorDocument(errorCode code, std::string_view message, std::string_view resource,
                          std::string_view requestId) {
  // Only the code's name enters the document; its HTTP status has to be sent separately.
  XmlWriter x;
  x.open("Error")
      .element("Code", code.name())
      .element("Message", message)
      .elementOmitEmpty("Resource", resource)
      .elementOmitEmpty("RequestId", requestId)
      .close();
  return x.take();
}

}  // namespace quarlo::s3api
