#include "config/env.h"

#include <fmt/format.h>
#include <unistd.h>

#include <tuple>
#include <type_traits>

#include "config/fields.h"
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

// One overload per member type of the field tables: sets `field` when `name` is set.
void applyValue(const Environment& env, const std::string& name, std::string& field) {
  if (auto v = env.Lookup(name)) field = *v;
}

void applyValue(const Environment& env, const std::string& name, bool& field) {
  if (auto v = env.Lookup(name)) field = parseBool(*v);
}

// A value that is not a decimal integer leaves the field as it is.
void applyValue(const Environment& env, const std::string& name, std::int64_t& field) {
  if (auto v = env.Lookup(name)) {
    if (auto parsed = util::parseSignedDecimal(*v)) field = *parsed;
  }
}

void applyValue(const Environment& env, const std::string& name, std::vector<std::string>& field) {
  if (auto list = envStringArray(env, name)) field = std::move(*list);
}

template <IsRecord R>
void applyFields(const Environment& env, const std::string& prefix, R& rec);

// A nested record: its fields' names continue `name`.
template <IsRecord R>
void applyValue(const Environment& env, const std::string& name, R& rec) {
  applyFields(env, name + "_", rec);
}

// The variable of a row: `prefix` and the key in upper case.
std::string varName(const std::string& prefix, std::string_view key) {
  std::string name = prefix;
  for (char c : key) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return name;
}

// Calls fn(row) for each EnvOverride::ByName row of R's table, in row order.
template <IsRecord R, typename Fn>
void forEachByNameRow(Fn&& fn) {
  auto visit = [&]<typename Row>(const Row& row) {
    if constexpr (Row::env == EnvOverride::ByName) fn(row);
  };
  std::apply([&](const auto&... row) { (visit(row), ...); }, Fields<R>::rows);
}

// Sets the fields of `rec` whose variables are set.
template <IsRecord R>
void applyFields(const Environment& env, const std::string& prefix, R& rec) {
  forEachByNameRow<R>(
      [&](const auto& row) { applyValue(env, varName(prefix, row.key), rec.*row.member); });
}

// Whether the variable of one of R's rows is set, for a list its first element
// (nested records are not looked into).
template <IsRecord R>
bool anyFieldSet(const Environment& env, const std::string& prefix) {
  bool set = false;
  forEachByNameRow<R>([&](const auto& row) {
    using T = std::remove_cvref_t<decltype(std::declval<R&>().*row.member)>;
    const std::string name = varName(prefix, row.key);
    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      set = set || env.IsSet(name + "_0");
    } else {
      set = set || env.IsSet(name);
    }
  });
  return set;
}

std::string bucketPrefix(size_t i) { return fmt::format("QUARLO_BUCKET_{}_", i); }

std::string entryPrefix(const std::string& bucketPrefix, size_t j) {
  return fmt::format("{}AUTHENTICATION_{}_", bucketPrefix, j);
}

// Patches the entries of a bucket's list `<prefix><j>_...` and appends new ones; unlike
// buckets, the entries end at the first index without any variable.
template <IsRecord R>
void applyEntries(const Environment& env, const std::string& prefix, std::vector<R>& list) {
  for (size_t j = 0;; ++j) {
    const std::string e = fmt::format("{}{}_", prefix, j);
    if (!anyFieldSet<R>(env, e)) break;
    if (j >= list.size()) list.emplace_back();
    applyFields(env, e, list[j]);
  }
}

}  // namespace

bool bucketEnvIndexSet(const Environment& env, size_t i) {
  const std::string p = bucketPrefix(i);
  return anyFieldSet<Bucket>(env, p) || env.IsSet(entryPrefix(p, 0) + "MODE");
}

void applyEnvOverrides(Config& cfg, const Environment& env) {
  applyFields(env, "QUARLO_", cfg);
  applyBucketEnvOverrides(cfg, env);
}

void applyBucketEnvOverrides(Config& cfg, const Environment& env) {
  // Every configured bucket is patched; new ones are appended while the next index is set.
  for (size_t i = 0; i < cfg.Buckets.size() || bucketEnvIndexSet(env, i); ++i) {
    if (i >= cfg.Buckets.size()) cfg.Buckets.emplace_back();
    Bucket& b = cfg.Buckets[i];
    const std::string p = bucketPrefix(i);
    applyFields(env, p, b);
    applyEntries(env, p + "AUTHENTICATION_", b.Authentication);
    applyEntries(env, p + "CORS_", b.Cors);
  }
}

}  // namespace quarlo::config
