/*
 * Two constant tables drive stateless functions that move header values between requests, stored
 * objects and replies. One table pairs a header name with a struct field and serves both the copy
 * in and the copy out, so a new row covers both directions. The other turns query parameters into
 * name and value pairs. For an override to win, it must be applied after the stored headers are
 * set.
 */
#include "s3api/standard_headers.h"

#include <string_view>

#include "util/query.h"

namespace quarlo::s3api {

namespace {

struct standardHeader {
  std::string_view name;
  std::string storage::StandardHeaders::*field;
};
constexpr standardHeader kStored[] = {
    {"Cache-Control", &storage::StandardHeaders::CacheControl},
    {"Content-Disposition", &storage::StandardHeaders::ContentDisposition},
    {"Content-Encoding", &storage::StandardHeaders::ContentEncoding},
    {"Content-Language", &storage::StandardHeaders::ContentLanguage},
    {"Expires", &storage::StandardHeaders::Expires},
};

struct overrideParam {
  std::string_view param;
  std::string_view header;
};
constexpr overrideParam kOverrides[] = {
    {"response-content-type", "Content-Type"},
    {"response-content-language", "Content-Language"},
    {"response-expires", "Expires"},
    {"response-cache-control", "Cache-Control"},
    {"response-content-disposition", "Content-Disposition"},
    {"response-content-encoding", "Content-Encoding"},
};

const apiError kAnonymousOverrides{
    errorCode::InvalidRequest,
    "Request specific response headers cannot be used for anonymous GET requests."};

}  // namespace

storage::StandardHeaders standardHeadersFromRequest(const util::Headers& headers) {
  storage::StandardHeaders h;
  for (const auto& s : kStored) h.*s.field = headers.get(s.name);
  return h;
}

void setStandardHeaders(util::Headers& out, const storage::StandardHeaders& h) {
  for (const auto& s : kStored) {
    if (!(h.*s.field).empty()) out.set(s.name, h.*s.field);
  }
}

std::expected<headerOverrides, apiError> responseOverrides(std::string_view rawQuery,
                                                           const auth::Caller& caller) {
  headerOverrides out;
  // A miss spares the parse. A hit settles nothing, since the text may sit inside another
  // parameter's value; the table lookup below decides.
  if (rawQuery.find("response-") == std::string_view::npos) return out;
  const util::Query q = util::Query::parse(rawQuery);
  for (const auto& o : kOverrides) {
    if (q.has(o.param)) out.emplace_back(std::string(o.header), q.get(o.param));
  }
  // An empty key ID marks an unsigned caller. Testing after the loop means that only parameters
  // listed in the table cause a refusal: an unsigned request with response-foo still passes.
  if (!out.empty() && caller.Identity.AccessKeyID.empty()) {
    return std::unexpected(kAnonymousOverrides);
  }
  return out;
}

void applyOverrides(util::Headers& out, const headerOverrides& overrides) {
  for (const auto& [name, value] : overrides) out.set(name, value);
}

}  // namespace quarlo::s3api
