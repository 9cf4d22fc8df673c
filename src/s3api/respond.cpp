/*
 * Builds the replies that handlers send: an error document, a result document or a bare status.
 * Each sets its headers before writeHeader, and the body follows.
 */
#include "s3api/respond.h"

#include "s3api/server.h"
#include "s3api/xml.h"

namespace quarlo::s3api {

namespace {
constexpr std::string_view kXMLContentType = "application/xml";

// A server-side failure keeps its cause for the frame's log record; client errors
// need none.
void noteCause(const http::Request& r, errorCode code, std::string_view message) {
  // serveHTTP reads this note after the handler has returned, when it logs a status of 500 or
  // more.
  if (code.status() >= 500) r.notes.failureCause = message;
}
}  // namespace

void writeError(http::ResponseWriter& w, const http::Request& r, errorCode code,
                std::string_view message) {
  noteCause(r, code, message);
  w.header().set("Content-Type", std::string(kXMLContentType));
  w.writeHeader(code.status());
  (void)w.write(errorDocument(code, message, r.path, requestID(r)));
}

void writeXML(http::ResponseWriter& w, int status, std::string_view document) {
  w.header().set("Content-Type", std::string(kXMLContentType));
  w.writeHeader(status);
  std::string body;
  // Declaration and document are joined first, so the body goes out in a single write.
  body.reserve(xmlDeclaration.size() + document.size());
  body += xmlDeclaration;
  body += document;
  (void)w.write(body);
}

void writeStatusOnly(http::ResponseWriter& w, const http::Request& r, const apiError& e) {
  noteCause(r, e.Code, e.Message);
  w.writeHeader(e.Code.status());
}

}  // namespace quarlo::s3api
