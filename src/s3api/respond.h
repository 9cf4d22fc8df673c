// The two ways a handler answers with a document: an S3 error or a result.
// Write errors (a client that went away) are ignored: nothing more can be told.
#pragma once

#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "s3api/errors.h"

namespace quarlo::s3api {

// A complete error reply: the code's status, Content-Type application/xml, and the
// Error document with the request's decoded path and request ID. For a 5xx code the
// message is noted on the request as the cause that the frame logs.
void writeError(http::ResponseWriter& w, const http::Request& r, errorCode code,
                std::string_view message);
inline void writeError(http::ResponseWriter& w, const http::Request& r, const apiError& e) {
  writeError(w, r, e.Code, e.Message);
}

// A complete result reply: Content-Type application/xml, the status, the XML
// declaration and `document` (one line, built with XmlWriter).
void writeXML(http::ResponseWriter& w, int status, std::string_view document);

// Only the status of the error code (HEAD replies carry no document); the cause of a
// 5xx code is noted as by writeError.
void writeStatusOnly(http::ResponseWriter& w, const http::Request& r, const apiError& e);

}  // namespace quarlo::s3api
