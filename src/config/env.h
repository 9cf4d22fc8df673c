// Environment overrides: QUARLO_* variables that set or replace
// configuration values. The environment is an explicit value so that tests never
// touch the process environment; production code passes Environment::FromProcess().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"

namespace quarlo::config {

// An immutable snapshot of environment variables.
class Environment {
 public:
  Environment() = default;
  // From "NAME=VALUE" entries. An entry without '=' is ignored; when a name occurs
  // more than once, the first occurrence wins (as getenv does).
  explicit Environment(const std::vector<std::string>& entries);
  // A snapshot of the process environment (environ).
  static Environment FromProcess();

  // The value of `name` when it is set; an empty value counts as set.
  std::optional<std::string_view> Lookup(std::string_view name) const;
  bool IsSet(std::string_view name) const { return Lookup(name).has_value(); }

 private:
  void add(std::string_view entry);
  std::unordered_map<std::string, std::string> vars_;
};

// The list name_0, name_1, ... up to the first unset index; nullopt when name_0 is
// unset. The variable `name` itself is never consulted.
std::optional<std::vector<std::string>> envStringArray(const Environment& env,
                                                       std::string_view name);

// Trims white space, then "1", "t", "T", "TRUE", "true", "True" are true; everything
// else (including "0", "f", ... and garbage) is false. Never fails.
bool parseBool(std::string_view s);

// Applies the variables named after the fields of `cfg` (config/fields.h: log level,
// log file, metrics enabled, metrics port, listen list, certificate, key), then the
// bucket variables (applyBucketEnvOverrides). Nothing here fails; validation checks the
// result.
void applyEnvOverrides(Config& cfg, const Environment& env);

// Patches buckets, their authentication entries and CORS rules, and appends new ones
// from QUARLO_BUCKET_<i>_... variables beyond the configured buckets
// (QUARLO_BUCKET_<i>_AUTHENTICATION_<j>_..., QUARLO_BUCKET_<i>_CORS_<j>_...).
void applyBucketEnvOverrides(Config& cfg, const Environment& env);

// True when a variable of the bucket's own fields (QUARLO_BUCKET_<i>_NAME, _PATH,
// _WEBACCESS) or QUARLO_BUCKET_<i>_AUTHENTICATION_0_MODE is set.
bool bucketEnvIndexSet(const Environment& env, size_t i);

}  // namespace quarlo::config
