// The XML documents clients send in request bodies: the Delete document of
// DeleteObjects and the CompleteMultipartUpload document.
//
// A body is read as it arrives (no aws-chunked decoding, no digest check), at most
// kMaxRequestDocument bytes; a longer body is cut there and, unless its document
// ended before the cut, fails to parse. Elements are matched by local name in any
// namespace; the first element of the body is the document, and nothing after its
// end tag is examined. Other elements and attributes are ignored. Element text has
// its entities decoded and keeps its white space. A document is well-formed when
// pugixml parses it and it keeps the lexical rules of s3api/well_formed.h. The parsers
// are pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "s3api/errors.h"
#include "storage/part_info.h"

namespace quarlo::s3api {

inline constexpr size_t kMaxRequestDocument = 16 << 20;

// MalformedXML "The XML you provided was not well-formed".
extern const apiError errMalformedXML;

// One Object of a Delete document; without a Key element the key is empty.
struct deleteObject {
  std::string Key;
};

struct deleteRequest {
  bool Quiet = false;                 // false without a Quiet element
  std::vector<deleteObject> Objects;  // document order
};

// The request body, cut at kMaxRequestDocument bytes. When it cannot be read, writes
// InvalidRequest "failed to read request body" and returns nullopt.
std::optional<std::string> readRequestDocument(http::ResponseWriter& w, http::Request& r);

// A Delete document. nullopt when it is not well-formed XML, its first element is not
// named Delete, or Quiet is not a boolean ("1", "t", "T", "TRUE", "true", "True" and
// the matching false spellings, surrounding white space ignored; empty is false).
std::optional<deleteRequest> parseDeleteRequest(std::string_view doc);

// A CompleteMultipartUpload document as the list of its Parts in document order, each
// ETag without one pair of surrounding double quotes. An empty PartNumber counts as 0;
// otherwise it is a decimal integer with optional sign, surrounding white space
// ignored. nullopt when the document is not well-formed, has another root, or a
// PartNumber is not an integer. No Part gives an empty list.
std::optional<std::vector<storage::CompletedPart>> parseCompleteMultipartUpload(
    std::string_view doc);

}  // namespace quarlo::s3api
