// The configuration records: one immutable tree that mirrors the TOML file.
// A Config is complete and validated when Load returns it and is never changed
// afterwards; any number of threads may read it without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarlo::config {

struct General {
  std::vector<std::string> Include;  // include patterns; only the main file's count
  std::string LogLevel;              // filled with "info" by Validate when empty
  std::string LogFile;               // empty: standard error
};

struct Metrics {
  bool Enabled = false;
  std::int64_t Port = 0;  // mandatory when Enabled
};

struct TLS {
  std::string Certificate;  // PEM: certificate followed by its chain
  std::string Key;          // PEM: private key
};

struct Network {
  std::vector<std::string> Listen;  // host:port, :port, host or empty
  TLS Tls;
};

struct AuthEntry {
  std::string Mode;  // "read-only", "read-write" or "public"
  std::string AccessKeyID;
  std::string SecretAccessKey;
};

struct Bucket {
  std::string Name;
  std::string Path;
  bool WebAccess = false;
  std::vector<AuthEntry> Authentication;
};

struct Config {
  General General;
  Metrics Metrics;
  Network Network;
  std::vector<Bucket> Buckets;

  // True exactly when a TLS certificate is configured.
  bool TLSEnabled() const { return !Network.Tls.Certificate.empty(); }
};

}  // namespace quarlo::config
