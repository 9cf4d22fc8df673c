/*
 * Rebuilds the text a client signed and computes the signature expected for it. The canonical
 * request gathers method, path, query, headers and payload hash; its SHA-256 goes into the string
 * to sign along with date and scope, and a key derived from the secret signs that.
 * requestSignature runs these last steps in order, taking the key from a per-thread cache, the
 * only state that outlives a call. Path segments are decoded and encoded again, so different
 * escapes of the same bytes give the same text.
 */
#include "auth/canonical.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/hex.h"
#include "util/text.h"

namespace quarlo::auth {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Bytes copied by uriEncode (the unreserved set of RFC 3986).
constexpr bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

std::string_view asView(const SigningKey& k) {
  return {reinterpret_cast<const char*>(k.data()), k.size()};
}

void appendSignedHeaderLine(std::string& out, std::span<const std::string> names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(';');
    out += names[i];
  }
}

}  // namespace

std::string buildCanonicalRequest(const RequestView& r, const util::Query& query,
                                  std::span<const std::string> signedHeaders,
                                  std::string_view payloadHash) {
  std::string out;
  out.reserve(256);
  out += r.Method;
  out.push_back('\n');
  out += canonicalURI(r.RawPath);
  out.push_back('\n');
  out += canonicalQuery(query);
  out.push_back('\n');
  out += canonicalHeaders(r, signedHeaders);
  out.push_back('\n');
  appendSignedHeaderLine(out, signedHeaders);
  out.push_back('\n');
  out += payloadHash.empty() ? kUnsignedPayload : payloadHash;
  return out;
}

std::string buildCanonicalRequestPresigned(const RequestView& r, const util::Query& query,
                                           std::span<const std::string> signedHeaders) {
  return buildCanonicalRequest(r, query, signedHeaders, kUnsignedPayload);
}

std::string canonicalURI(std::string_view rawPath) {
  if (rawPath.empty()) return "/";
  std::string out;
  out.reserve(rawPath.size() + 16);
  size_t start = 0;
  while (true) {
    size_t slash = rawPath.find('/', start);
    std::string_view seg = rawPath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Segment by segment, "a%20b" decodes to "a b" and comes out as "a%20b", "%7Eme" becomes
    // "~me", and the malformed "100%" is encoded as it stands to "100%25".
    if (seg.find('%') == std::string_view::npos) {
      appendURIEncoded(out, seg, false);
    } else if (auto decoded = util::percentDecode(seg, false)) {
      appendURIEncoded(out, *decoded, false);
    } else {
      appendURIEncoded(out, seg, false);
    }
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

void appendURIEncoded(std::string& out, std::string_view s, bool encodeSlash) {
  for (char ch : s) {
    // Without the cast, a byte above 0x7F could be a negative char and index kUpperHex out of
    // bounds.
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || (c == '/' && !encodeSlash)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
}

std::string uriEncode(std::string_view s, bool encodeSlash) {
  std::string out;
  out.reserve(s.size());
  appendURIEncoded(out, s, encodeSlash);
  return out;
}

std::string canonicalQuery(const util::Query& query) {
  std::string out;
  std::vector<std::string_view> values;
  // The map keeps its keys in byte order already.
  for (const auto& [key, vals] : query.all()) {
    if (key == "X-Amz-Signature") continue;
    // Sorting views leaves the query untouched. The values are still decoded, so their order
    // follows the raw bytes and not the escapes: b=2&a=z&a=10 gives a=10&a=z&b=2.
    values.assign(vals.begin(), vals.end());
    std::sort(values.begin(), values.end());
    for (std::string_view v : values) {
      // Every pair writes at least '=', so an empty out means no pair has been written yet.
      if (!out.empty()) out.push_back('&');
      appendURIEncoded(out, key, true);
      out.push_back('=');
      appendURIEncoded(out, v, true);
    }
  }
  return out;
}

std::string canonicalHeaders(const RequestView& r, std::span<const std::string> signedHeaders) {
  // A sorted copy, because buildCanonicalRequest still needs the caller's order for the
  // signed-header line. A name listed twice gives two lines.
  std::vector<std::string_view> names(signedHeaders.begin(), signedHeaders.end());
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::string_view name : names) {
    out += util::toLowerASCII(name);
    out.push_back(':');
    out += headerValue(r, name);
    out.push_back('\n');
  }
  return out;
}

std::string headerValue(const RequestView& r, std::string_view name) {
  // The host comes from the request's own field, so a Host entry in Headers plays no part here.
  if (util::equalFold(name, "host")) return std::string(r.Host);
  std::string out;
  bool first = true;
  for (std::string_view v : r.Headers.values(name)) {
    // A flag and not a test for empty text: an empty first value followed by "a" must give ",a".
    if (!first) out.push_back(',');
    first = false;
    out += collapseSpaces(util::trimUnicodeSpace(v));
  }
  return out;
}

std::string collapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inRun = false;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') {
      // The first blank of a run writes the space and the others add nothing, so a space, a tab
      // and a space between two letters leave one space.
      if (!inRun) out.push_back(' ');
      inRun = true;
      ++i;
      continue;
    }
    inRun = false;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = util::decodeUTF8(s, i, cp);
    // One byte is skipped after a failed decode, so two stray bytes give two replacement
    // characters and a valid sequence after them is still found.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t at = s.find(sep);
    // The pieces point into the caller's text and are valid only while it lives; "a//b" split at
    // '/' gives "a", "" and "b".
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<CredentialParts> splitCredential(std::string_view credential) {
  const auto parts = splitAll(credential, '/');
  // A key ID that itself contains '/' makes more than five parts and is refused.
  if (parts.size() != 5) return std::nullopt;
  return CredentialParts{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]),
                         std::string(parts[3])};
}

std::vector<std::string> splitSignedHeaders(std::string_view list) {
  const auto names = splitAll(list, ';');
  return {names.begin(), names.end()};
}

std::string credentialScope(std::string_view date, std::string_view region,
                            std::string_view service) {
  return fmt::format("{}/{}/{}/aws4_request", date, region, service);
}

std::string buildStringToSign(std::string_view amzDate, std::string_view scope,
                              std::string_view canonicalRequest) {
  return fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amzDate, scope, util::sha256Hex(canonicalRequest));
}

SigningKey deriveSigningKey(std::string_view secret, std::string_view date,
                            std::string_view region, std::string_view service) {
  std::string start = "AWS4";
  start += secret;
  // Each result keys the next step, so the order of date, region and service is fixed. Assigning
  // to k while asView(k) is an argument works because the new value is complete before it is
  // stored.
  SigningKey k = hmacSHA256(start, date);
  k = hmacSHA256(asView(k), region);
  k = hmacSHA256(asView(k), service);
  return hmacSHA256(asView(k), "aws4_request");
}

namespace {
// The signing key depends only on the secret and the scope, which change once a day
// per credential: a few recent keys per thread spare four HMACs on most requests.
class SigningKeyCache {
 public:
  SigningKey get(std::string_view secret, std::string_view date, std::string_view region,
                 std::string_view service) {
    for (const Entry& e : entries_) {
      // The secret is part of the match, so a credential given a new secret does not get the old
      // key; the used flag keeps a fresh slot from matching empty inputs.
      if (e.used && e.date == date && e.region == region && e.service == service &&
          e.secret == secret) {
        return e.key;
      }
    }
    // Slots are refilled in turn, whether or not they were hit lately: the ninth distinct
    // combination overwrites the first.
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    e.secret.assign(secret);
    e.date.assign(date);
    e.region.assign(region);
    e.service.assign(service);
    e.key = deriveSigningKey(secret, date, region, service);
    e.used = true;
    return e.key;
  }

 private:
  static constexpr size_t kEntries = 8;
  struct Entry {
    bool used = false;
    std::string secret, date, region, service;
    SigningKey key{};
  };
  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
};
}  // namespace

SigningKey cachedSigningKey(std::string_view secret, std::string_view date,
                            std::string_view region, std::string_view service) {
  // One cache per thread needs no lock, but each thread keeps copies of up to eight secrets until
  // they are overwritten or it ends.
  thread_local SigningKeyCache cache;
  return cache.get(secret, date, region, service);
}

std::string signatureHex(const SigningKey& key, std::string_view stringToSign) {
  return util::hexEncode(hmacSHA256(asView(key), stringToSign));
}

std::string requestSignature(std::string_view secret, const CredentialParts& credential,
                             std::string_view amzDate, std::string_view canonicalRequest) {
  const std::string scope = credentialScope(credential.Date, credential.Region, credential.Service);
  const SigningKey key =
      cachedSigningKey(secret, credential.Date, credential.Region, credential.Service);
  return signatureHex(key, buildStringToSign(amzDate, scope, canonicalRequest));
}

}  // namespace quarlo::auth
