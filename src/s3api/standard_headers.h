// The standard headers of an object (Cache-Control, Content-Disposition,
// Content-Encoding, Content-Language, Expires): taken from an upload's request headers,
// sent back on reads, and replaced on one read by the response-* query parameters of a
// signed request. Pure functions; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "auth/caller.h"
#include "s3api/errors.h"
#include "storage/object_info.h"
#include "util/headers.h"

namespace quarlo::s3api {

// The standard headers an upload (PutObject, CopyObject with REPLACE,
// CreateMultipartUpload) sets; first values, as sent.
storage::StandardHeaders standardHeadersFromRequest(const util::Headers& headers);

// Sets every non-empty stored header on a reply.
void setStandardHeaders(util::Headers& out, const storage::StandardHeaders& h);

// Header name and value pairs, each replacing the header of that name on the reply.
using headerOverrides = std::vector<std::pair<std::string, std::string>>;

// The overrides a read asks for with response-content-type, response-content-language,
// response-expires, response-cache-control, response-content-disposition and
// response-content-encoding in `rawQuery`. An unsigned request asking for any is
// refused with InvalidRequest, as only a signer may shape the reply.
std::expected<headerOverrides, apiError> responseOverrides(std::string_view rawQuery,
                                                           const auth::Caller& caller);

// Applies the overrides to a reply's headers.
void applyOverrides(util::Headers& out, const headerOverrides& overrides);

}  // namespace quarlo::s3api
