// Config::Validate. The messages are part of the operator interface and
// must stay byte for byte as they are.
#include <arpa/inet.h>
#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "config/config.h"
#include "util/text.h"

namespace quarlo::config {

using util::quote;

namespace {
util::Status fail(std::string message) { return util::Fail(util::Error(std::move(message))); }

// A host name or IPv4 address has no colon; anything with one must be an IPv6 address,
// bracketed or not, so that "host:9100" is caught here rather than at bind time.
bool metricsAddressValid(std::string_view a) {
  // An empty address passes this check and the next, so it counts as valid.
  if (a.find_first_of(" \t/") != std::string_view::npos) return false;
  if (a.find(':') == std::string_view::npos) return true;
  // "[::1]" is cut to "::1". "[::1]:9100" does not end in a bracket, so it stays whole and
  // inet_pton refuses it.
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  in6_addr addr;
  // The copy supplies the terminating null inet_pton needs; after the cut above, the character
  // following the view is still "]".
  return ::inet_pton(AF_INET6, std::string(a).c_str(), &addr) == 1;
}
}  // namespace

// Stops at the first violation, so the order of the checks decides which message the operator
// sees. Not const: an empty log level becomes "info" in place, and a later failure does not undo
// that.
util::Status Config::Validate() {
  if (General.LogLevel.empty()) General.LogLevel = "info";
  if (General.MaxPresignedExpiresSeconds < 0) {
    return fail(fmt::format("general.max_presigned_expires_seconds must not be negative, got {}",
                            General.MaxPresignedExpiresSeconds));
  }
  if (Metrics.Enabled && Metrics.Port == 0) {
    return fail("metrics.port is mandatory when metrics.enabled is true");
  }
  if (Metrics.UsageIntervalSeconds < 0) {
    return fail(fmt::format("metrics.usage_interval_seconds must not be negative, got {}",
                            Metrics.UsageIntervalSeconds));
  }
  // Checked only while metrics are enabled, unlike the interval above, which must not be negative
  // either way.
  if (Metrics.Enabled && !metricsAddressValid(Metrics.Address)) {
    return fail(
        fmt::format("metrics.address must be a host name or IP address without a port (the port is "
                    "metrics.port), got {}",
                    quote(Metrics.Address)));
  }
  if (Network.Listen.empty()) return fail("network.listen must specify at least one address");
  // True when exactly one of the two is set.
  if (Network.Tls.Certificate.empty() != Network.Tls.Key.empty()) {
    return fail(
        "network.tls.certificate and network.tls.key must both be set, or both left empty to "
        "serve plain HTTP (e.g. behind a TLS-terminating reverse proxy)");
  }

  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> keyOwner;  // access key ID -> bucket name
  for (size_t i = 0; i < Buckets.size(); ++i) {
    const Bucket& b = Buckets[i];
    // Until the name is known to be present and unique, messages identify the bucket by its
    // zero-based index; later ones use the name.
    if (b.Name.empty()) return fail(fmt::format("bucket[{}]: name is mandatory", i));
    if (!names.insert(b.Name).second) {
      return fail(fmt::format("bucket[{}]: duplicate bucket name {}", i, quote(b.Name)));
    }
    if (b.Path.empty()) return fail(fmt::format("bucket {}: path is mandatory", quote(b.Name)));
    // Even an open bucket needs an entry, one whose mode is "public"; an empty list is not read as
    // public access.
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
      // try_emplace leaves an existing owner untouched, so a key may recur within one bucket. If
      // "K" appears twice in bucket "a" and then in "b", the second use passes, and the third
      // finds "a" as owner and fails.
      auto [it, inserted] = keyOwner.try_emplace(a.AccessKeyID, b.Name);
      if (!inserted && it->second != b.Name) {
        return fail(fmt::format(
            "bucket {} authentication[{}]: access_key_id {} is already used by bucket {}; access "
            "key IDs must be unique across all buckets",
            quote(b.Name), j, quote(a.AccessKeyID), quote(it->second)));
      }
    }
  }
  return {};
}

}  // namespace quarlo::config
