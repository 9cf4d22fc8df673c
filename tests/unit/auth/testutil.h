// Helpers of the auth tests: requests built by hand, a fixed clock, a key table and
// a signer made of the module's own canonical forms (which the vectors pin down).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/request.h"
#include "auth/amz_time.h"
#include "auth/verify.h"
#include "util/headers.h"
#include "util/query.h"
#include "util/timefmt.h"

namespace quarlo::auth::testing {

inline constexpr std::string_view kKeyID = "AKIAIOSFODNN7EXAMPLE";
inline constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

struct TestRequest {
  std::string method = "GET";
  std::string path = "/test.txt";
  std::string query;
  std::string host = "examplebucket.s3.amazonaws.com";
  util::Headers headers;

  RequestView view() const { return RequestView{method, path, query, headers, host}; }
};

// The instant of a compact date ("20130524T000000Z"), optionally moved by `offset`.
inline util::TimePoint at(std::string_view compact,
                          std::chrono::nanoseconds offset = std::chrono::nanoseconds(0)) {
  auto t = parseAmzDate(compact);
  return util::TimePoint(std::chrono::seconds(t->Seconds)) + std::chrono::nanoseconds(t->Nanos) +
         offset;
}

// A lookup over a fixed key table that ignores session tokens.
inline CredentialLookup keys(std::map<std::string, std::string, std::less<>> table = {
                                 {std::string(kKeyID), std::string(kSecret)}}) {
  return [table = std::move(table)](std::string_view id, std::string_view) -> util::Result<std::string> {
    auto it = table.find(id);
    if (it == table.end()) return util::Fail(ErrSignatureMismatch);
    return it->second;
  };
}

inline std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ";") + n;
  return out;
}

// Sets X-Amz-Date and an Authorization header signed with `secret`.
inline std::string signHeader(TestRequest& t, std::string_view amzDate,
                              const std::vector<std::string>& signedHeaders,
                              std::string_view keyID = kKeyID, std::string_view secret = kSecret,
                              std::string_view region = "us-east-1") {
  if (!amzDate.empty()) t.headers.set("X-Amz-Date", std::string(amzDate));
  std::string_view dateSent = t.headers.get("X-Amz-Date");
  if (dateSent.empty()) dateSent = t.headers.get("Date");
  const CredentialParts c{std::string(keyID), std::string(dateSent.substr(0, 8)),
                          std::string(region), "s3"};
  const auto canonical = buildCanonicalRequest(t.view(), util::Query::parse(t.query), signedHeaders,
                                               t.headers.get("X-Amz-Content-Sha256"));
  std::string sig = requestSignature(secret, c, dateSent, canonical);
  t.headers.set("Authorization", "AWS4-HMAC-SHA256 Credential=" + c.AccessKeyID + "/" + c.Date +
                                     "/" + c.Region + "/s3/aws4_request, SignedHeaders=" +
                                     joinNames(signedHeaders) + ", Signature=" + sig);
  return sig;
}

// Appends the presigned query parameters and the signature (made with `secret`).
inline std::string presign(TestRequest& t, std::string_view amzDate, std::string_view expires,
                           const std::vector<std::string>& signedHeaders = {"host"},
                           std::string_view keyID = kKeyID, std::string_view secret = kSecret) {
  const CredentialParts c{std::string(keyID), std::string(amzDate.substr(0, 8)), "us-east-1", "s3"};
  if (!t.query.empty()) t.query += "&";
  t.query += "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=" +
             uriEncode(c.AccessKeyID + "/" + credentialScope(c.Date, c.Region, c.Service), true) +
             "&X-Amz-Date=" + std::string(amzDate) + "&X-Amz-Expires=" + std::string(expires) +
             "&X-Amz-SignedHeaders=" + uriEncode(joinNames(signedHeaders), true);
  const auto canonical =
      buildCanonicalRequestPresigned(t.view(), util::Query::parse(t.query), signedHeaders);
  std::string sig = requestSignature(secret, c, amzDate, canonical);
  t.query += "&X-Amz-Signature=" + sig;
  return sig;
}

}  // namespace quarlo::auth::testing
