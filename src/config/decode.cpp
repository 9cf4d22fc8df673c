#include "config/decode.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <vector>

#include "util/text.h"

namespace quarlo::config {

namespace {

using util::Error;
using util::Status;

std::string_view tomlTypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "none";
  }
}

Error incompatible(const toml::node& n, std::string_view keyPath, std::string_view dest) {
  return Error(fmt::format(
      "toml: line {} (last key {}): incompatible types: TOML value has type {}; destination "
      "has type {}",
      n.source().begin.line, util::quote(keyPath), tomlTypeName(n), dest));
}

std::string childPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

// A key of a TOML table together with the field (index into a record's key list) that
// it selects.
struct Selected {
  size_t field;
  bool exact;
  std::string_view key;
  const toml::node* node;
};

// The keys of `t` that select a field of `fieldKeys`, in the order they are applied:
// case-insensitive matches first, exact matches last (so that an exact key wins when
// several keys select one field), each group in byte order of the keys.
template <size_t N>
std::vector<Selected> selectFields(const toml::table& t,
                                   const std::array<std::string_view, N>& fieldKeys) {
  std::vector<Selected> out;
  for (auto&& [k, v] : t) {
    std::string_view key = k.str();
    std::optional<Selected> sel;
    for (size_t i = 0; i < N; ++i) {
      if (key == fieldKeys[i]) {
        sel = Selected{i, true, key, &v};
        break;
      }
      if (!sel && keyEqualFold(key, fieldKeys[i])) sel = Selected{i, false, key, &v};
    }
    if (sel) out.push_back(*sel);
  }
  std::stable_partition(out.begin(), out.end(), [](const Selected& s) { return !s.exact; });
  return out;
}

Status decodeString(const toml::node& n, std::string& out, std::string_view path) {
  const auto* v = n.as_string();
  if (v == nullptr) return util::Fail(incompatible(n, path, "string"));
  out = v->get();
  return {};
}

Status decodeInteger(const toml::node& n, std::int64_t& out, std::string_view path) {
  const auto* v = n.as_integer();
  if (v == nullptr) return util::Fail(incompatible(n, path, "integer"));
  out = v->get();
  return {};
}

Status decodeBool(const toml::node& n, bool& out, std::string_view path) {
  const auto* v = n.as_boolean();
  if (v == nullptr) return util::Fail(incompatible(n, path, "boolean"));
  out = v->get();
  return {};
}

Status decodeStringList(const toml::node& n, std::vector<std::string>& out, std::string_view path) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return util::Fail(incompatible(n, path, "array"));
  std::vector<std::string> list;
  list.reserve(arr->size());
  for (const toml::node& e : *arr) {
    if (auto st = decodeString(e, list.emplace_back(), path); !st) return st;
  }
  out = std::move(list);
  return {};
}

// Decodes a list of records, each from a table (an array of tables, or an array of
// inline tables).
template <typename R, typename F>
Status decodeTableList(const toml::node& n, std::vector<R>& out, std::string_view path,
                       F decodeOne) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return util::Fail(incompatible(n, path, "array of tables"));
  std::vector<R> list(arr->size());
  for (size_t i = 0; i < arr->size(); ++i) {
    if (auto st = decodeOne((*arr)[i], list[i], path); !st) return st;
  }
  out = std::move(list);
  return {};
}

const toml::table* asTable(const toml::node& n, std::string_view path, Status& st) {
  const auto* t = n.as_table();
  if (t == nullptr) st = util::Fail(incompatible(n, path, "table"));
  return t;
}

Status decodeGeneral(const toml::node& n, General& g, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 3> kKeys{"include", "loglevel", "logfile"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeStringList(*s.node, g.Include, p);
        break;
      case 1:
        st = decodeString(*s.node, g.LogLevel, p);
        break;
      case 2:
        st = decodeString(*s.node, g.LogFile, p);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeMetrics(const toml::node& n, Metrics& m, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 2> kKeys{"enabled", "port"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeBool(*s.node, m.Enabled, p);
        break;
      case 1:
        st = decodeInteger(*s.node, m.Port, p);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeTLS(const toml::node& n, TLS& tls, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 2> kKeys{"certificate", "key"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeString(*s.node, tls.Certificate, p);
        break;
      case 1:
        st = decodeString(*s.node, tls.Key, p);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeNetwork(const toml::node& n, Network& net, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 2> kKeys{"listen", "tls"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeStringList(*s.node, net.Listen, p);
        break;
      case 1:
        st = decodeTLS(*s.node, net.Tls, p);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeAuthEntry(const toml::node& n, AuthEntry& a, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 3> kKeys{"mode", "access_key_id",
                                                         "secret_access_key"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeString(*s.node, a.Mode, p);
        break;
      case 1:
        st = decodeString(*s.node, a.AccessKeyID, p);
        break;
      case 2:
        st = decodeString(*s.node, a.SecretAccessKey, p);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeBucket(const toml::node& n, Bucket& b, std::string_view path) {
  Status st;
  const toml::table* t = asTable(n, path, st);
  if (t == nullptr) return st;
  static constexpr std::array<std::string_view, 4> kKeys{"name", "path", "webaccess",
                                                         "authentication"};
  for (const Selected& s : selectFields(*t, kKeys)) {
    std::string p = childPath(path, s.key);
    switch (s.field) {
      case 0:
        st = decodeString(*s.node, b.Name, p);
        break;
      case 1:
        st = decodeString(*s.node, b.Path, p);
        break;
      case 2:
        st = decodeBool(*s.node, b.WebAccess, p);
        break;
      case 3:
        st = decodeTableList(*s.node, b.Authentication, p, decodeAuthEntry);
        break;
    }
    if (!st) return st;
  }
  return {};
}

Status decodeDocument(const toml::table& doc, Config& cfg, DecodeScope scope) {
  static constexpr std::array<std::string_view, 4> kKeys{"general", "metrics", "network", "bucket"};
  for (const Selected& s : selectFields(doc, kKeys)) {
    if (scope == DecodeScope::GeneralOnly && s.field != 0) continue;
    Status st;
    switch (s.field) {
      case 0:
        st = decodeGeneral(*s.node, cfg.General, s.key);
        break;
      case 1:
        st = decodeMetrics(*s.node, cfg.Metrics, s.key);
        break;
      case 2:
        st = decodeNetwork(*s.node, cfg.Network, s.key);
        break;
      case 3:
        st = decodeTableList(*s.node, cfg.Buckets, s.key, decodeBucket);
        break;
    }
    if (!st) return st;
  }
  return {};
}

}  // namespace

bool keyEqualFold(std::string_view key, std::string_view fieldKey) {
  size_t i = 0;
  for (char want : fieldKey) {
    if (i >= key.size()) return false;
    char32_t cp;
    size_t n = util::decodeUTF8(key, i, cp);
    if (n == 0) return false;
    i += n;
    if (cp == static_cast<unsigned char>(want)) continue;
    if (want >= 'a' && want <= 'z' && cp == static_cast<char32_t>(want - 'a' + 'A')) continue;
    if (want == 'k' && cp == 0x212A) continue;  // KELVIN SIGN folds to k
    if (want == 's' && cp == 0x017F) continue;  // LATIN SMALL LETTER LONG S folds to s
    return false;
  }
  return i == key.size();
}

Status decodeTOML(std::string_view text, Config& cfg, DecodeScope scope) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& pos = e.source().begin;
    return util::Fail(
        Error(fmt::format("toml: line {}, column {}: {}", pos.line, pos.column, e.description())));
  }
  return decodeDocument(doc, cfg, scope);
}

}  // namespace quarlo::config
