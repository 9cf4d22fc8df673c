// ETags as storage keeps them and as the S3 API carries them: records, ObjectInfo and
// PartInfo hold an ETag unquoted (32 lower-case hex digits, or the multipart form
// "<hex>-<count>"); ETag headers and the ETag elements of documents carry it in
// double quotes. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::storage {

// `etag` in double quotes, as ETag headers and document elements carry it.
[[nodiscard]] std::string quotedETag(std::string_view etag);

// `etag` without one pair of surrounding double quotes; unchanged when it does not
// both start and end with one (a lone '"' included).
[[nodiscard]] std::string unquotedETag(std::string_view etag);

// True when `etag` is the MD5 form (32 lower-case hex digits), which is the MD5 of the
// object's content; false for the multipart form and anything else.
[[nodiscard]] bool isContentMD5(std::string_view etag);

}  // namespace quarlo::storage
