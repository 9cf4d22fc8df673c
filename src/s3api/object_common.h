// Pieces every object operation shares: how errors are answered (a status alone for
// HEAD), the headers that describe an object, and user metadata from request headers.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "s3api/errors.h"
#include "storage/object_info.h"
#include "util/headers.h"

namespace quarlo::s3api {

// NoSuchKey "The specified key does not exist": a missing object, shared by the
// object operations.
extern const apiError errNoSuchKey;

// An upload (PutObject, UploadPart) must declare its body length. When `r` declares
// none, writes MissingContentLength (411) and closes the connection after it (bytes the
// client sends anyway would otherwise be read as its next request), and returns true.
bool refuseMissingLength(http::ResponseWriter& w, const http::Request& r);

// Without `head`, the error document; with it, only the code's status.
void writeObjErr(http::ResponseWriter& w, const http::Request& r, const apiError& e, bool head);

// ETag (quoted), Last-Modified (IMF-fixdate), Content-Type (application/octet-stream
// when none is stored), x-amz-meta-<name> with each name as stored, the stored standard
// headers, Accept-Ranges: bytes.
void setObjectHeaders(http::ResponseWriter& w, const storage::ObjectInfo& info);

// The answer to a storage error caused by the shape of a key: PathConflict (409) for a
// key whose path collides with an object or folder, InvalidArgument (400) for content
// on a folder marker or a rename between a marker and an object key; each with the
// error's text, which names the keys. nullopt for any other error.
std::optional<apiError> keyShapeError(const util::Error& e);

// User metadata from "x-amz-meta-" headers: lower-cased names without the prefix,
// first values. Empty when the request carries no such header.
storage::MetaMap userMetaFromHeaders(const util::Headers& headers);

}  // namespace quarlo::s3api
