#include "auth/sigv2.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

#include "auth/amz_time.h"
#include "auth/errors.h"
#include "util/base64.h"
#include "util/digest.h"
#include "util/number.h"
#include "util/text.h"

namespace quarlo::auth {

namespace {

// The query parameters that are part of the signed resource, in byte order.
constexpr std::array<std::string_view, 25> kSubresources = {
    "acl",
    "cors",
    "delete",
    "lifecycle",
    "location",
    "logging",
    "notification",
    "partNumber",
    "policy",
    "requestPayment",
    "response-cache-control",
    "response-content-disposition",
    "response-content-encoding",
    "response-content-language",
    "response-content-type",
    "response-expires",
    "restore",
    "tagging",
    "torrent",
    "uploadId",
    "uploads",
    "versionId",
    "versioning",
    "versions",
    "website",
};

bool isSubresource(std::string_view key) {
  return std::binary_search(kSubresources.begin(), kSubresources.end(), key);
}

constexpr std::string_view kMalformedAuthorization =
    "AWS authorization header is invalid.  Expected AwsAccessKeyId:signature";

// The last second a TimePoint reaches (2262-04-11T23:47:16Z); an expiry later than that
// would never come.
constexpr std::int64_t kLastClockSecond =
    std::numeric_limits<util::TimePoint::rep>::max() / 1'000'000'000;

util::Error denied(std::string message) {
  return util::Error::WithCause(std::move(message), ErrAccessDenied);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A header value with each line break and the blanks around it replaced by one space,
// trimmed.
std::string unfold(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    if (v[i] != '\r' && v[i] != '\n') {
      out.push_back(v[i++]);
      continue;
    }
    while (!out.empty() && isBlank(out.back())) out.pop_back();
    while (i < v.size() && (v[i] == '\r' || v[i] == '\n' || isBlank(v[i]))) ++i;
    out.push_back(' ');
  }
  return std::string(util::trimSpace(out));
}

// The first value of a query key matched without regard to letter case; "" if none.
const std::string& queryValueFold(const util::Query& query, std::string_view key) {
  for (const auto& [k, values] : query.all()) {
    if (util::equalFold(k, key) && !values.empty()) return values.front();
  }
  static const std::string kNone;
  return kNone;
}

// A standard header's line: the header, or in the Query form the query parameter of
// that name when the header is absent.
std::string_view standardValue(const RequestView& r, const util::Query& query, V2Form form,
                               std::string_view name) {
  if (r.Headers.has(name) || form == V2Form::Header) return r.Headers.get(name);
  return queryValueFold(query, name);
}

// The lookup, with an unknown key ID told apart as V2 reports it.
util::Result<std::string> lookupV2(const CredentialLookup& lookup, std::string_view keyID,
                                   std::string_view token) {
  auto secret = lookup(keyID, token);
  if (!secret && secret.error().Is(ErrSignatureMismatch)) return util::Fail(ErrUnknownAccessKey);
  return secret;
}

// Whether the path names a bucket alone, without the trailing '/': "/photos".
bool bucketOnly(std::string_view rawPath) {
  return rawPath.size() > 1 && rawPath[0] == '/' && rawPath.find('/', 1) == std::string_view::npos;
}

// The string to sign's signature checked against `presented` in constant time. A
// bucket's resource is "/<bucket>/" however the path was sent (the form clients sign
// for "/<bucket>", as for a virtual-hosted "/"); "/<bucket>" as sent is accepted too,
// since both name the same bucket.
util::Result<std::string> checkSignature(std::string_view secret, const RequestView& r,
                                         const util::Query& query, V2Form form,
                                         std::string_view presented) {
  if (bucketOnly(r.RawPath)) {
    const std::string slashed = std::string(r.RawPath) + "/";
    const RequestView bucket{r.Method, slashed, r.RawQuery, r.Headers, r.Host};
    std::string expected = signatureV2(secret, buildStringToSignV2(bucket, query, form));
    if (util::constantTimeEqual(expected, presented)) return expected;
  }
  std::string expected = signatureV2(secret, buildStringToSignV2(r, query, form));
  if (!util::constantTimeEqual(expected, presented)) return util::Fail(ErrSignatureMismatch);
  return expected;
}

}  // namespace

bool isV2Authorization(std::string_view authorization) { return authorization.starts_with("AWS "); }

bool isV2Presigned(const util::Query& query) { return !query.get("AWSAccessKeyId").empty(); }

std::string canonicalizedResourceV2(std::string_view rawPath, std::string_view rawQuery) {
  struct param {
    std::string key;
    std::string text;  // "key" or "key=value"
  };
  std::vector<param> signedParams;
  while (!rawQuery.empty()) {
    const size_t amp = rawQuery.find('&');
    std::string_view piece = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    const size_t eq = piece.find('=');
    std::string key = util::percentDecode(piece.substr(0, eq), false)
                          .value_or(std::string(piece.substr(0, eq)));
    if (!isSubresource(key)) continue;
    std::string text = key;
    if (eq != std::string_view::npos) {
      const std::string_view raw = piece.substr(eq + 1);
      text += "=" + util::percentDecode(raw, false).value_or(std::string(raw));
    }
    signedParams.push_back({std::move(key), std::move(text)});
  }
  std::string out(rawPath);
  std::stable_sort(signedParams.begin(), signedParams.end(),
                   [](const param& a, const param& b) { return a.key < b.key; });
  for (size_t i = 0; i < signedParams.size(); ++i) {
    out += (i == 0 ? "?" : "&") + signedParams[i].text;
  }
  return out;
}

std::string canonicalizedAmzHeaders(const RequestView& r, const util::Query& query, V2Form form) {
  std::map<std::string, std::vector<std::string>> amz;
  for (const auto& [name, value] : r.Headers.fields()) {
    std::string lower = util::toLowerASCII(name);
    if (lower.starts_with("x-amz-")) amz[std::move(lower)].push_back(unfold(value));
  }
  if (form == V2Form::Query) {
    for (const auto& [key, values] : query.all()) {
      std::string lower = util::toLowerASCII(key);
      if (!lower.starts_with("x-amz-")) continue;
      auto& list = amz[std::move(lower)];
      for (const auto& v : values) list.push_back(unfold(v));
    }
  }
  std::string out;
  for (const auto& [name, values] : amz) {
    out += name;
    out += ':';
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      out += values[i];
    }
    out += '\n';
  }
  return out;
}

std::string buildStringToSignV2(const RequestView& r, const util::Query& query, V2Form form) {
  std::string out(r.Method);
  out += '\n';
  out += standardValue(r, query, form, "Content-MD5");
  out += '\n';
  out += standardValue(r, query, form, "Content-Type");
  out += '\n';
  if (form == V2Form::Query) {
    out += query.get("Expires");
  } else if (!r.Headers.has("x-amz-date")) {
    out += r.Headers.get("Date");
  }
  out += '\n';
  out += canonicalizedAmzHeaders(r, query, form);
  out += canonicalizedResourceV2(r.RawPath, r.RawQuery);
  return out;
}

std::string signatureV2(std::string_view secret, std::string_view stringToSign) {
  return util::base64Encode(util::hmacSHA1(secret, stringToSign));
}

std::optional<std::int64_t> parseV2Date(std::string_view s) {
  s = util::trimSpace(s);
  // A numeric zone ("+0000", "-0130") stands where IMF-fixdate has "GMT".
  std::int64_t offset = 0;
  if (s.size() > 6 && s[s.size() - 6] == ' ' && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-')) {
    auto hhmm = util::parseDigits(s.substr(s.size() - 4));
    if (!hhmm) return std::nullopt;
    const std::int64_t minutes = static_cast<std::int64_t>(*hhmm / 100 * 60 + *hhmm % 100);
    if (*hhmm % 100 > 59 || *hhmm / 100 > 23) return std::nullopt;
    offset = (s[s.size() - 5] == '+' ? 1 : -1) * minutes * 60;
    auto t = util::parseHTTPDate(std::string(s.substr(0, s.size() - 5)) + "GMT");
    if (!t) return std::nullopt;
    return t->Seconds - offset;
  }
  auto t = util::parseHTTPDate(s);
  if (!t) return std::nullopt;
  return t->Seconds;
}

util::Result<ParsedV2Authorization> parseV2Authorization(std::string_view value) {
  if (!isV2Authorization(value)) return util::Fail(util::Error(std::string(kMalformedAuthorization)));
  const std::string_view rest = util::trimSpace(value.substr(4));
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) {
    return util::Fail(util::Error(std::string(kMalformedAuthorization)));
  }
  return ParsedV2Authorization{std::string(rest.substr(0, colon)),
                               std::string(rest.substr(colon + 1))};
}

util::Result<Identity> verifyV2Header(const RequestView& r, const util::Query& query,
                                      std::string_view authorization,
                                      const CredentialLookup& lookup, util::TimePoint now) {
  auto auth = parseV2Authorization(authorization);
  if (!auth) return util::Fail(auth.error());
  const std::string& token = r.Headers.get(kV2SessionTokenKey);
  auto secret = lookupV2(lookup, auth->AccessKeyID, token);
  if (!secret) return util::Fail(secret.error());

  // x-amz-date, for clients that cannot set Date, wins when present.
  const std::string& date =
      r.Headers.has("x-amz-date") ? r.Headers.get("x-amz-date") : r.Headers.get("Date");
  auto t = parseV2Date(date);
  if (!t) return util::Fail(denied("AWS authentication requires a valid Date or x-amz-date header"));
  if (!withinSkew(AmzTime{*t, 0}, now)) return util::Fail(ErrRequestExpired);

  auto signature = checkSignature(*secret, r, query, V2Form::Header, auth->Signature);
  if (!signature) return util::Fail(signature.error());
  Identity id;
  id.AccessKeyID = std::move(auth->AccessKeyID);
  id.SessionToken = token;
  id.Signature = std::move(*signature);
  id.AmzDate = date;
  return id;
}

util::Result<Identity> verifyV2Presigned(const RequestView& r, const util::Query& query,
                                         const CredentialLookup& lookup, util::TimePoint now,
                                         std::int64_t maxExpiresSeconds) {
  const std::string& keyID = query.get("AWSAccessKeyId");
  const std::string& expiresText = query.get("Expires");
  // Base64 holds no spaces: one here is a '+' the client left unescaped.
  std::string presented = query.get("Signature");
  std::replace(presented.begin(), presented.end(), ' ', '+');
  if (keyID.empty() || expiresText.empty() || presented.empty()) {
    return util::Fail(denied(
        "Query-string authentication requires the Signature, Expires and AWSAccessKeyId "
        "parameters"));
  }
  const std::string& token = r.Headers.has(kV2SessionTokenKey)
                                 ? r.Headers.get(kV2SessionTokenKey)
                                 : queryValueFold(query, kV2SessionTokenKey);
  auto secret = lookupV2(lookup, keyID, token);
  if (!secret) return util::Fail(secret.error());

  auto expires = util::parseSignedInt(expiresText);
  if (!expires) {
    return util::Fail(denied("Invalid date (should be seconds since epoch): " + expiresText));
  }
  if (*expires > kLastClockSecond) {
    return util::Fail(util::Error::WithCause("Expires is too large: the URL would never expire",
                                             ErrExpiresTooLong));
  }
  // Valid up to and including the second Expires names.
  const util::Timestamp n(now);
  if (n.Seconds > *expires || (n.Seconds == *expires && n.Nanos > 0)) {
    return util::Fail(denied("Request has expired"));
  }
  // The URL does not say when it was signed: its lifetime is measured from now, with
  // the allowance for clocks that disagree that Signature V4 gives a URL's date.
  if (maxExpiresSeconds > 0 && *expires - n.Seconds - kMaxSkewSeconds > maxExpiresSeconds) {
    return util::Fail(util::Error::WithCause(
        fmt::format("Expires must be at most {} seconds from now", maxExpiresSeconds),
        ErrExpiresTooLong));
  }

  auto signature = checkSignature(*secret, r, query, V2Form::Query, presented);
  if (!signature) return util::Fail(signature.error());
  Identity id;
  id.AccessKeyID = keyID;
  id.SessionToken = token;
  id.Signature = std::move(*signature);
  id.AmzDate = expiresText;
  return id;
}

}  // namespace quarlo::auth
