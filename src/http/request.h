// One HTTP request as handlers see it.
//
// The connection fills a Request from the request head before it calls the handler;
// the router adds the values of the path wildcards. The body is read through body():
// Content-Length and chunked bodies both arrive as plain bytes, and a client waiting
// for "100 Continue" gets it when the handler first reads.
// Thread-safety: a Request belongs to the one thread of control handling it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/headers.h"
#include "util/reader.h"

namespace quarlo::http {

// What the front end learns about a request while it handles it, for its own log
// records and metrics. The HTTP layer never reads or writes it.
struct RequestNotes {
  std::string_view operation;  // the operation that handled it ("GetObject"); static text
  std::string accessKeyID;     // the access key ID of a verified signature; empty otherwise
  std::string failureCause;    // the internal error text behind a 5xx answer
  uint64_t bodyBytesRead = 0;  // request body bytes the handler read
};

class Request {
 public:
  Request();

  std::string method;          // as sent, e.g. "GET"
  std::string target;          // the request target exactly as sent ("*", "/a/b?x=1", ...)
  std::string rawPath;         // path as sent, still percent-encoded; "" for the target "*"
  std::string path;            // rawPath percent-decoded ('+' stays '+')
  std::string rawQuery;        // text after the first '?', as sent, without the '?'
  unsigned version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  util::Headers headers;       // names as sent, case-insensitive lookups
  std::string host;            // the Host header (or the authority of an absolute target)
  std::string remoteAddr;      // peer "ip:port", IPv6 as "[addr]:port"
  bool tls = false;            // arrived over TLS
  int64_t contentLength = -1;  // body length when known; -1 for chunked bodies
  bool lengthMissing = false;  // neither Content-Length nor Transfer-Encoding was sent:
                               // by HTTP the body is empty, though the client may mean one
  std::string requestID;       // slot for the front end's request ID
  // Mutable: helpers that only read the request still note what they found.
  mutable RequestNotes notes;

  // The request body; reading returns 0 at its end. Valid while the handler runs.
  util::Reader& body() { return *body_; }
  // REQUIRES: `body` outlives every use of this request.
  void setBody(util::Reader& body) { body_ = &body; }

  // The value the router bound to the wildcard `name`, or "" when there is none.
  std::string_view pathValue(std::string_view name) const;
  void setPathValue(std::string name, std::string value);

 private:
  util::Reader* body_;
  std::vector<std::pair<std::string, std::string>> pathValues_;
};

}  // namespace quarlo::http
