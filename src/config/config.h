// The configuration records: one immutable tree that mirrors the TOML file.
// A Config is complete and validated when Load returns it and is never changed
// afterwards; any number of threads may read it without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace quarlo::config {

class Environment;  // config/env.h

struct General {
  std::vector<std::string> Include;  // include patterns; only the main file's count
  std::string LogLevel;              // filled with "info" by Validate when empty
  std::string LogFile;               // empty: standard error
  // The longest X-Amz-Expires a presigned URL may ask for, in seconds; 0: any lifetime
  // whose end the server's clock can reach (up to the year 2262).
  std::int64_t MaxPresignedExpiresSeconds = 0;
  // Requests signed with Signature V2 (the "AWS " Authorization header, and URLs with
  // AWSAccessKeyId, Expires and Signature) are verified; false treats them as a server
  // without V2 does: an unsupported scheme, or an unsigned request.
  bool SignatureV2 = true;
  // The memory the metadata records cached for all buckets together may take, in
  // bytes; the least recently used are dropped beyond it. 0: nothing is cached (every
  // request reads its object's record).
  std::int64_t MetadataCacheBytes = std::int64_t{64} << 20;
};

struct Metrics {
  bool Enabled = false;
  std::int64_t Port = 0;  // mandatory when Enabled
  // The host or IP address the metrics listener binds, without a port (IPv6 with or
  // without brackets); empty: every interface.
  std::string Address;
  // Bucket usage gauges are at most this old: each bucket's tree is walked at most once
  // per interval, however often it is scraped. 0: walked at every scrape.
  std::int64_t UsageIntervalSeconds = 60;
};

struct TLS {
  std::string Certificate;  // PEM: certificate followed by its chain
  std::string Key;          // PEM: private key
};

struct Network {
  std::vector<std::string> Listen;  // host:port, :port, host or empty
  config::TLS Tls;                  // TOML key "tls"
};

struct AuthEntry {
  std::string Mode;  // "read-only", "read-write" or "public"
  std::string AccessKeyID;
  std::string SecretAccessKey;
};

// One CORS rule of a bucket: which other origins' pages may use it from a browser.
// The first rule that matches a request's origin and method (and, for a preflight,
// every header it announces) decides.
struct CorsRule {
  // Origins as browsers send them ("https://app.example.com"); each may hold one "*"
  // that stands for any run of characters ("https://*.example.com", "*").
  std::vector<std::string> AllowedOrigins;
  // Of GET, PUT, POST, DELETE and HEAD.
  std::vector<std::string> AllowedMethods;
  // Request headers a preflight may announce, without regard to case; each may hold one
  // "*" ("x-amz-*", "*").
  std::vector<std::string> AllowedHeaders;
  // Response headers a page's script may read ("ETag"); each may hold one "*", which
  // names every header of that form the response carries ("x-amz-meta-*").
  std::vector<std::string> ExposeHeaders;
  // How long a browser may keep a preflight's answer, in seconds; 0: not said (the
  // browser's default).
  std::int64_t MaxAgeSeconds = 0;
  // Pages may send credentials (cookies, HTTP authentication) along: the origin is
  // then always named, never "*".
  bool AllowCredentials = false;
};

struct Bucket {
  std::string Name;
  std::string Path;
  bool WebAccess = false;
  std::vector<AuthEntry> Authentication;
  // Every write reaches stable storage before its success reply. Off only for scratch
  // data: a crash or power loss may then lose or tear recently acknowledged writes.
  bool Fsync = true;
  // Multipart uploads without activity for this many hours are removed; 0 keeps them.
  std::int64_t AbandonedUploadHours = 168;
  // TOML key "cors" (array of tables); none: no cross-origin use from browsers.
  std::vector<CorsRule> Cors;
};

// The members are named like their record types; the qualified type names keep that
// legal C++ ("changes meaning" rule).
struct Config {
  config::General General;
  config::Metrics Metrics;
  config::Network Network;
  std::vector<config::Bucket> Buckets;  // TOML key "bucket" (array of tables)

  // The keys of the file that select no setting, as dotted paths ("metrics.enable",
  // "bucket.authentication.mdoe"; the elements of a list share its path). They are
  // ignored, and reported by the server as warnings.
  std::vector<std::string> UnknownKeys;

  // True exactly when a TLS certificate is configured.
  bool TLSEnabled() const { return !Network.Tls.Certificate.empty(); }

  // Sets an empty General.LogLevel to "info", then checks the rules in
  // order and returns the first failure, with its message byte for byte (no prefix).
  [[nodiscard]] util::Status Validate();
};

// Reads the main file at `path`, expands its include patterns (or the
// QUARLO_GENERAL_INCLUDE_<n> list), decodes the joined text as one TOML document,
// applies the environment overrides of `env` and validates. Errors:
//   "reading config %s: %w", "parsing config %s: %w", "invalid include pattern %q: %w",
//   "reading included config %s: %w", "parsing merged config: %w", or the message of
//   Validate unchanged.
[[nodiscard]] util::Result<Config> Load(const std::string& path, const Environment& env);
// Load with the process environment.
[[nodiscard]] util::Result<Config> Load(const std::string& path);

}  // namespace quarlo::config
