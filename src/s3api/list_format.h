// What the listing documents share beyond the XML rules: how they write keys (as they
// are, or URL-encoded when the request asks with encoding-type=url, so that a key
// holding a character XML cannot carry still comes back exactly), and the owner they
// name.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "s3api/errors.h"
#include "s3api/xml.h"
#include "util/query.h"

namespace quarlo::s3api {

class keyEncoding {
 public:
  // The encoding a request asks for: none when encoding-type is absent or empty, URL
  // encoding for "url"; any other value is InvalidArgument "Invalid Encoding Method
  // specified in Request".
  [[nodiscard]] static std::expected<keyEncoding, apiError> fromQuery(const util::Query& q);

  // A key, prefix, marker or delimiter as the document carries it. URL encoding keeps
  // the unreserved characters and "/" and writes every other byte as %XX.
  std::string operator()(std::string_view s) const;
  // A value this encoding wrote, as a client sends it back (a continuation token): its
  // escapes decoded; a value that is not validly escaped is taken as it is.
  std::string decode(std::string_view s) const;
  // The EncodingType element's value: "url", or "" (no element) when nothing is encoded.
  std::string_view name() const { return url_ ? "url" : ""; }

 private:
  bool url_ = false;
};

// The owner the listings name for every object and upload of a bucket: stable for a
// bucket name (the ID is derived from it, 64 hex digits like an S3 canonical user ID;
// the display name is the bucket name) and independent of any credential.
struct ownerXML {
  std::string ID;
  std::string DisplayName;
};
ownerXML bucketOwner(std::string_view bucket);

// <element><ID>..</ID><DisplayName>..</DisplayName></element>
void appendOwner(XmlWriter& x, std::string_view element, const ownerXML& owner);

}  // namespace quarlo::s3api
