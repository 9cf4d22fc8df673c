// RequestView: the parts of an HTTP request that signature verification reads.
// The HTTP layer fills it from its Request; tests build it by hand. It borrows every
// field: REQUIRES the viewed strings and headers outlive the view. Read-only, so a
// view may be read from any thread while its request does not change.
#pragma once

#include <string_view>

#include "util/headers.h"

namespace quarlo::auth {

struct RequestView {
  std::string_view Method;    // exactly as sent: "GET", "PUT", ...
  std::string_view RawPath;   // the path of the request target, percent-encoded as sent
  std::string_view RawQuery;  // the query string as sent, without the '?'
  const util::Headers& Headers;  // values with surrounding spaces and tabs removed
  std::string_view Host;      // the Host header or the authority of the target
};

}  // namespace quarlo::auth
