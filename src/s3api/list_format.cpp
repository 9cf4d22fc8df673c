/*
 * Implements the optional URL encoding of keys and the owner element used in listing documents. A
 * request's encoding-type picks the mode, and the same object then encodes outgoing keys and
 * decodes returned tokens.
 */
#include "s3api/list_format.h"

#include "auth/canonical.h"
#include "util/digest.h"

namespace quarlo::s3api {

std::expected<keyEncoding, apiError> keyEncoding::fromQuery(const util::Query& q) {
  const std::string& v = q.get("encoding-type");
  keyEncoding e;
  if (v.empty()) return e;
  if (v != "url") {
    return std::unexpected(
        apiError{errorCode::InvalidArgument, "Invalid Encoding Method specified in Request"});
  }
  e.url_ = true;
  return e;
}

std::string keyEncoding::operator()(std::string_view s) const {
  return url_ ? auth::uriEncode(s, /*encodeSlash=*/false) : std::string(s);
}

std::string keyEncoding::decode(std::string_view s) const {
  if (!url_) return std::string(s);
  // A plus sign stays a plus: the encoder writes a space as %20.
  auto d = util::percentDecode(s, /*plusAsSpace=*/false);
  return d ? std::move(*d) : std::string(s);
}

ownerXML bucketOwner(std::string_view bucket) {
  // The fixed text is part of the hash input, so changing it changes every bucket's owner ID.
  return {util::sha256Hex(std::string("quarlo bucket owner\n").append(bucket)),
          std::string(bucket)};
}

void appendOwner(XmlWriter& x, std::string_view element, const ownerXML& owner) {
  x.open(element).element("ID", owner.ID).element("DisplayName", owner.DisplayName).close();
}

}  // namespace quarlo::s3api
