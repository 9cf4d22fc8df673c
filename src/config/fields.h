// The field tables of the configuration records: one row per TOML key, naming the key
// and the member it fills. The TOML decoder (decode.cpp) and the environment overrides
// (env.cpp) both walk these rows, so a new key is one row here. The row order is the
// order of the record's members; it decides nothing else (the decoder applies keys in
// the order decode.h gives, and each variable sets a field of its own).
// Internal to the config module. Thread-safe: constants only.
#pragma once

#include <string_view>
#include <tuple>

#include "config/config.h"

namespace quarlo::config {

// Whether applyEnvOverrides sets a field from the variable named after it: the prefix
// of its record ("QUARLO_", "QUARLO_NETWORK_", "QUARLO_NETWORK_TLS_", ...) followed by
// its key in upper case. A field of a nested record extends the prefix by its own name
// and '_'.
enum class EnvOverride {
  ByName,
  Elsewhere,  // read by other code (the row says which), never by the generic walk
};

// One row: the TOML key (lower-case ASCII) and the member of `Record` it selects. The
// member's type decides how a value is decoded and how its variable is read.
template <typename Record, typename T, EnvOverride Env>
struct Field {
  static constexpr EnvOverride env = Env;
  std::string_view key;
  T Record::*member;
};

template <EnvOverride Env = EnvOverride::ByName, typename Record, typename T>
constexpr Field<Record, T, Env> field(std::string_view key, T Record::*member) {
  return {key, member};
}

// Fields<R>::rows is the table of the record R; only records have one.
template <typename R>
struct Fields {};

template <typename T>
concept IsRecord = requires {
  Fields<T>::rows;
};

template <>
struct Fields<General> {
  static constexpr std::tuple rows{
      // Load reads QUARLO_GENERAL_INCLUDE_<n> itself: the list picks the files to join,
      // so it must be known before the joined text is decoded.
      field<EnvOverride::Elsewhere>("include", &General::Include),
      field("loglevel", &General::LogLevel),
      field("logfile", &General::LogFile),
      field("max_presigned_expires_seconds", &General::MaxPresignedExpiresSeconds),
      field("signature_v2", &General::SignatureV2),
      field("metadata_cache_bytes", &General::MetadataCacheBytes),
  };
};

template <>
struct Fields<Metrics> {
  static constexpr std::tuple rows{
      field("enabled", &Metrics::Enabled),
      field("port", &Metrics::Port),
      field("usage_interval_seconds", &Metrics::UsageIntervalSeconds),
      field("address", &Metrics::Address),
  };
};

template <>
struct Fields<TLS> {
  static constexpr std::tuple rows{
      field("certificate", &TLS::Certificate),
      field("key", &TLS::Key),
  };
};

template <>
struct Fields<Network> {
  static constexpr std::tuple rows{
      field("listen", &Network::Listen),
      field("tls", &Network::Tls),
  };
};

template <>
struct Fields<AuthEntry> {
  static constexpr std::tuple rows{
      field("mode", &AuthEntry::Mode),
      field("access_key_id", &AuthEntry::AccessKeyID),
      field("secret_access_key", &AuthEntry::SecretAccessKey),
  };
};

template <>
struct Fields<CorsRule> {
  static constexpr std::tuple rows{
      field("allowed_origins", &CorsRule::AllowedOrigins),
      field("allowed_methods", &CorsRule::AllowedMethods),
      field("allowed_headers", &CorsRule::AllowedHeaders),
      field("expose_headers", &CorsRule::ExposeHeaders),
      field("max_age_seconds", &CorsRule::MaxAgeSeconds),
      field("allow_credentials", &CorsRule::AllowCredentials),
  };
};

template <>
struct Fields<Bucket> {
  static constexpr std::tuple rows{
      field("name", &Bucket::Name),
      field("path", &Bucket::Path),
      field("webaccess", &Bucket::WebAccess),
      field("fsync", &Bucket::Fsync),
      field("abandoned_upload_hours", &Bucket::AbandonedUploadHours),
      // applyBucketEnvOverrides: entries are patched and appended by index.
      field<EnvOverride::Elsewhere>("authentication", &Bucket::Authentication),
      // applyBucketEnvOverrides: rules are patched and appended by index.
      field<EnvOverride::Elsewhere>("cors", &Bucket::Cors),
  };
};

template <>
struct Fields<Config> {
  static constexpr std::tuple rows{
      field("general", &Config::General),
      field("metrics", &Config::Metrics),
      field("network", &Config::Network),
      // applyBucketEnvOverrides: buckets are patched and appended by index.
      field<EnvOverride::Elsewhere>("bucket", &Config::Buckets),
  };
};

}  // namespace quarlo::config
