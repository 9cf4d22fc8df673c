#include "config/env.h"

#include <fmt/format.h>
#include <unistd.h>


#include "util/number.h"
#include "util/text.h"

extern char** environ;

namespace quarlo::config {

Environment::Environment(const std::vector<std::string>& entries) {
  for (const auto& e : entries) add(e);
}

Environment Environment::FromProcess() {
  Environment env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) env.add(*p);
  return env;
}

void Environment::add(std::string_view entry) {
  size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return;
  vars_.try_emplace(std::string(entry.substr(0, eq)), entry.substr(eq + 1));
}

std::optional<std::string_view> Environment::Lookup(std::string_view name) const {
  auto it = vars_.find(std::string(name));
  if (it == vars_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::vector<std::string>> envStringArray(const Environment& env,
                                                       std::string_view name) {
  std::vector<std::string> list;
  for (size_t n = 0;; ++n) {
    auto v = env.Lookup(fmt::format("{}_{}", name, n));
    if (!v) break;
    list.emplace_back(*v);
  }
  if (list.empty()) return std::nullopt;  // name_0 is not set
  return list;
}

bool parseBool(std::string_view s) {
  s = util::trimUnicodeSpace(s);
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

namespace {

void setString(const Environment& env, const std::string& name, std::string& field) {
  if (auto v = env.Lookup(name)) field = *v;
}

void setBool(const Environment& env, const std::string& name, bool& field) {
  if (auto v = env.Lookup(name)) field = parseBool(*v);
}

std::string bucketPrefix(size_t i) { return fmt::format("QUARLO_BUCKET_{}_", i); }

std::string entryPrefix(const std::string& bucketPrefix, size_t j) {
  return fmt::format("{}AUTHENTICATION_{}_", bucketPrefix, j);
}

}  // namespace

bool bucketEnvIndexSet(const Environment& env, size_t i) {
  const std::string p = bucketPrefix(i);
  return env.IsSet(p + "NAME") || env.IsSet(p + "PATH") || env.IsSet(p + "WEBACCESS") ||
         env.IsSet(entryPrefix(p, 0) + "MODE");
}

void applyEnvOverrides(Config& cfg, const Environment& env) {
  setString(env, "QUARLO_GENERAL_LOGLEVEL", cfg.General.LogLevel);
  setString(env, "QUARLO_GENERAL_LOGFILE", cfg.General.LogFile);
  setBool(env, "QUARLO_METRICS_ENABLED", cfg.Metrics.Enabled);
  if (auto v = env.Lookup("QUARLO_METRICS_PORT")) {
    if (auto port = util::parseSignedDecimal(*v)) cfg.Metrics.Port = *port;
  }
  if (auto list = envStringArray(env, "QUARLO_NETWORK_LISTEN")) cfg.Network.Listen = *list;
  setString(env, "QUARLO_NETWORK_TLS_CERTIFICATE", cfg.Network.Tls.Certificate);
  setString(env, "QUARLO_NETWORK_TLS_KEY", cfg.Network.Tls.Key);
  applyBucketEnvOverrides(cfg, env);
}

void applyBucketEnvOverrides(Config& cfg, const Environment& env) {
  for (size_t i = 0; i < cfg.Buckets.size() || bucketEnvIndexSet(env, i); ++i) {
    if (i >= cfg.Buckets.size()) cfg.Buckets.emplace_back();
    Bucket& b = cfg.Buckets[i];
    const std::string p = bucketPrefix(i);
    setString(env, p + "NAME", b.Name);
    setString(env, p + "PATH", b.Path);
    setBool(env, p + "WEBACCESS", b.WebAccess);
    for (size_t j = 0;; ++j) {
      const std::string e = entryPrefix(p, j);
      auto mode = env.Lookup(e + "MODE");
      auto keyID = env.Lookup(e + "ACCESS_KEY_ID");
      auto secret = env.Lookup(e + "SECRET_ACCESS_KEY");
      if (!mode && !keyID && !secret) break;
      if (j >= b.Authentication.size()) b.Authentication.emplace_back();
      AuthEntry& a = b.Authentication[j];
      if (mode) a.Mode = *mode;
      if (keyID) a.AccessKeyID = *keyID;
      if (secret) a.SecretAccessKey = *secret;
    }
  }
}

}  // namespace quarlo::config
