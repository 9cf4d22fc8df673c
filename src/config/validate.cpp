// Config::Validate. The messages are part of the operator interface and
// must stay byte for byte as they are.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "config/config.h"
#include "util/text.h"

namespace quarlo::config {

using util::quote;

namespace {
// Each check returns through here at the first violation, so a caller gets one message per run,
// not a list.
util::Status fail(std::string message) { return util::Fail(util::Error(std::move(message))); }

// A host name or IPv4 address has no colon; anything with one must be an IPv6 address,
// bracketed or not, so that "host:9100" is caught here rather than at bind time.
bool metricsAddressValid(std::string_view a) {
  // The empty string contains none of these and no colon either, so an empty address passes here.
  if (a.find_first_of(" \t/") != std::string_view::npos) return false;
  if (a.find(':') == std::string_view::npos) return true;
  // Brackets come off only as a pair: "[::1]" is parsed as "::1", while "[::1]:9100" ends in a
  // digit, keeps its brackets and is refused by inet_pton.
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in6_addr addr;
  // inet_pton needs a NUL-terminated string, which a string_view cut from inside the brackets is
  // not, hence the copy.
  return ::inet_pton(AF_INET6, std::string(a).c_str(), &addr) == 1;
}

// Not empty, no white space or control characters, at most one "*".
bool validPattern(std::string_view p) {
  if (p.empty() || std::count(p.begin(), p.end(), '*') > 1) return false;
  // The loop variable must be unsigned: where plain char is signed, bytes from 0x80 up would be
  // negative, compare below ' ' and make every non-ASCII pattern invalid.
  for (unsigned char c : p) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// A header name (token characters) with at most one "*".
bool validHeaderPattern(std::string_view p) {
  if (!validPattern(p)) return false;
  // The asterisk is missing from this set because validPattern has already limited it to one:
  // "x-amz-*" passes, "x-amz:*" does not.
  return p.find_first_of("\"(),/:;<=>?@[\\]{}") == std::string_view::npos;
}

// Checks one CORS rule; `bucket` and `k` serve only to locate it in messages, as in cors[0] for
// the first rule. Origins and methods are mandatory, whereas both header lists may be empty.
util::Status validateCorsRule(const std::string& bucket, size_t k, const CorsRule& c) {
  const std::string at = fmt::format("bucket {} cors[{}]", quote(bucket), k);
  if (c.AllowedOrigins.empty()) {
    return fail(fmt::format("{}: allowed_origins must name at least one origin", at));
  }
  for (const std::string& o : c.AllowedOrigins) {
    if (!validPattern(o)) {
      return fail(fmt::format(
          "{}: invalid allowed origin {}; an origin is not empty, has no spaces and holds at "
          "most one \"*\"",
          at, quote(o)));
    }
  }
  if (c.AllowedMethods.empty()) {
    return fail(fmt::format("{}: allowed_methods must name at least one method", at));
  }
  for (const std::string& m : c.AllowedMethods) {
    // The comparison is exact, so "get", "OPTIONS" and "*" are all refused.
    if (m != "GET" && m != "PUT" && m != "POST" && m != "DELETE" && m != "HEAD") {
      return fail(fmt::format(
          "{}: invalid method {}; allowed methods are GET, PUT, POST, DELETE and HEAD", at,
          quote(m)));
    }
  }
  for (const std::string& h : c.AllowedHeaders) {
    if (!validHeaderPattern(h)) {
      return fail(fmt::format(
          "{}: invalid allowed header {}; a header name holds at most one \"*\"", at, quote(h)));
    }
  }
  for (const std::string& h : c.ExposeHeaders) {
    if (!validHeaderPattern(h)) {
      return fail(fmt::format(
          "{}: invalid expose header {}; a header name holds at most one \"*\"", at, quote(h)));
    }
  }
  if (c.MaxAgeSeconds < 0) {
    return fail(fmt::format("{}: max_age_seconds must not be negative, got {}", at, c.MaxAgeSeconds));
  }
  return {};
}
}  // namespace

// Checks the general, metrics and network sections, then each bucket in order, and stops at the
// first violation. It also modifies the object: an empty log level becomes "info", and that
// default stays even when a later check fails. An empty bucket list is accepted.
util::Status Config::Validate() {
  if (General.LogLevel.empty()) General.LogLevel = "info";
  if (General.MaxPresignedExpiresSeconds < 0) {
    return fail(fmt::format("general.max_presigned_expires_seconds must not be negative, got {}",
                            General.MaxPresignedExpiresSeconds));
  }
  if (General.MetadataCacheBytes < 0) {
    return fail(fmt::format("general.metadata_cache_bytes must not be negative, got {}",
                            General.MetadataCacheBytes));
  }
  // Port and address matter only with metrics enabled; the usage interval between these two checks
  // must not be negative even when they are off.
  if (Metrics.Enabled && Metrics.Port == 0) {
    return fail("metrics.port is mandatory when metrics.enabled is true");
  }
  if (Metrics.UsageIntervalSeconds < 0) {
    return fail(fmt::format("metrics.usage_interval_seconds must not be negative, got {}",
                            Metrics.UsageIntervalSeconds));
  }
  if (Metrics.Enabled && !metricsAddressValid(Metrics.Address)) {
    return fail(
        fmt::format("metrics.address must be a host name or IP address without a port (the port is "
                    "metrics.port), got {}",
                    quote(Metrics.Address)));
  }
  if (Network.Listen.empty()) return fail("network.listen must specify at least one address");
  // The two emptiness flags differ exactly when one of the settings is given without the other.
  if (Network.Tls.Certificate.empty() != Network.Tls.Key.empty()) {
    return fail(
        "network.tls.certificate and network.tls.key must both be set, or both left empty to "
        "serve plain HTTP (e.g. behind a TLS-terminating reverse proxy)");
  }

  // Both containers live outside the loop because names and access keys are compared across
  // buckets, not within one.
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> keyOwner;  // access key ID -> bucket name
  for (size_t i = 0; i < Buckets.size(); ++i) {
    const Bucket& b = Buckets[i];
    // Until the name is known to be present and unique, messages identify the bucket by index;
    // later ones can rely on the name.
    if (b.Name.empty()) return fail(fmt::format("bucket[{}]: name is mandatory", i));
    if (!names.insert(b.Name).second) {
      return fail(fmt::format("bucket[{}]: duplicate bucket name {}", i, quote(b.Name)));
    }
    if (b.Path.empty()) return fail(fmt::format("bucket {}: path is mandatory", quote(b.Name)));
    if (b.Authentication.empty()) {
      return fail(
          fmt::format("bucket {}: at least one authentication entry is required", quote(b.Name)));
    }
    if (b.AbandonedUploadHours < 0) {
      return fail(fmt::format("bucket {}: abandoned_upload_hours must not be negative, got {}",
                              quote(b.Name), b.AbandonedUploadHours));
    }
    for (size_t j = 0; j < b.Authentication.size(); ++j) {
      const AuthEntry& a = b.Authentication[j];
      // A public entry needs no credentials, so it skips the key checks and registers nothing in
      // keyOwner.
      if (a.Mode == "public") continue;
      if (a.Mode != "read-only" && a.Mode != "read-write") {
        return fail(fmt::format("bucket {} authentication[{}]: invalid mode {}", quote(b.Name), j,
                                quote(a.Mode)));
      }
      if (a.AccessKeyID.empty() || a.SecretAccessKey.empty()) {
        return fail(fmt::format(
            "bucket {} authentication[{}]: access_key_id and secret_access_key are mandatory "
            "for mode {}",
            quote(b.Name), j, quote(a.Mode)));
      }
      // try_emplace keeps the first owner. If bucket "a" registered key K, a second K in "a"
      // passes, but K in "b" fails and the message names "a". Comparing names is enough because
      // duplicates were refused above.
      auto [it, inserted] = keyOwner.try_emplace(a.AccessKeyID, b.Name);
      if (!inserted && it->second != b.Name) {
        return fail(fmt::format(
            "bucket {} authentication[{}]: access_key_id {} is already used by bucket {}; access "
            "key IDs must be unique across all buckets",
            quote(b.Name), j, quote(a.AccessKeyID), quote(it->second)));
      }
    }
    for (size_t k = 0; k < b.Cors.size(); ++k) {
      if (auto st = validateCorsRule(b.Name, k, b.Cors[k]); !st) return st;
    }
  }
  return {};
}

}  // namespace quarlo::config
