#include "config/decode.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "config/fields.h"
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

// A key of a TOML table together with the row of the record's table that it selects.
struct Selected {
  size_t field;
  bool exact;
  std::string_view key;
  const toml::node* node;
};

// The TOML keys of the rows of R, in row order.
template <IsRecord R>
constexpr auto kFieldKeys = std::apply(
    [](const auto&... row) { return std::array<std::string_view, sizeof...(row)>{row.key...}; },
    Fields<R>::rows);

// Calls fn(row) with the row at `index` of R's table.
template <IsRecord R, typename Fn>
void visitRow(size_t index, Fn&& fn) {
  std::apply(
      [&](const auto&... row) {
        size_t i = 0;
        ((i++ == index ? fn(row) : void()), ...);
      },
      Fields<R>::rows);
}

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

// One overload per member type of the field tables; `path` names the value in errors.
[[nodiscard]] Status decodeValue(const toml::node& n, std::string& out, std::string_view path) {
  const auto* v = n.as_string();
  if (v == nullptr) return util::Fail(incompatible(n, path, "string"));
  out = v->get();
  return {};
}

[[nodiscard]] Status decodeValue(const toml::node& n, std::int64_t& out, std::string_view path) {
  const auto* v = n.as_integer();
  if (v == nullptr) return util::Fail(incompatible(n, path, "integer"));
  out = v->get();
  return {};
}

[[nodiscard]] Status decodeValue(const toml::node& n, bool& out, std::string_view path) {
  const auto* v = n.as_boolean();
  if (v == nullptr) return util::Fail(incompatible(n, path, "boolean"));
  out = v->get();
  return {};
}

[[nodiscard]] Status decodeValue(const toml::node& n, std::vector<std::string>& out,
                                 std::string_view path) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return util::Fail(incompatible(n, path, "array"));
  std::vector<std::string> list;
  list.reserve(arr->size());
  for (const toml::node& e : *arr) {
    if (auto st = decodeValue(e, list.emplace_back(), path); !st) return st;
  }
  out = std::move(list);
  return {};
}

template <IsRecord R>
[[nodiscard]] Status decodeFields(const toml::table& t, R& rec, std::string_view path,
                                  std::string_view onlyKey = {});

// A record from a table; keys of the table that no row selects are ignored.
template <IsRecord R>
[[nodiscard]] Status decodeValue(const toml::node& n, R& rec, std::string_view path) {
  const auto* t = n.as_table();
  if (t == nullptr) return util::Fail(incompatible(n, path, "table"));
  return decodeFields(*t, rec, path);
}

// A list of records, each from a table (an array of tables, or an array of inline
// tables). The elements share the path of the list.
template <IsRecord R>
[[nodiscard]] Status decodeValue(const toml::node& n, std::vector<R>& out, std::string_view path) {
  const auto* arr = n.as_array();
  if (arr == nullptr) return util::Fail(incompatible(n, path, "array of tables"));
  std::vector<R> list(arr->size());
  for (size_t i = 0; i < arr->size(); ++i) {
    if (auto st = decodeValue((*arr)[i], list[i], path); !st) return st;
  }
  out = std::move(list);
  return {};
}

// Decodes the keys of `t` that select a row of R's table into `rec`; with `onlyKey`
// set, only the keys that select the row of that key.
template <IsRecord R>
Status decodeFields(const toml::table& t, R& rec, std::string_view path, std::string_view onlyKey) {
  for (const Selected& s : selectFields(t, kFieldKeys<R>)) {
    if (!onlyKey.empty() && kFieldKeys<R>[s.field] != onlyKey) continue;
    const std::string p = childPath(path, s.key);
    Status st;
    visitRow<R>(s.field, [&](const auto& row) { st = decodeValue(*s.node, rec.*row.member, p); });
    if (!st) return st;
  }
  return {};
}

template <typename T>
struct IsRecordList : std::false_type {};
template <IsRecord R>
struct IsRecordList<std::vector<R>> : std::true_type {};

// Appends to `out` the path of every key below `t` that selects no field of R's table
// or of the records nested in it, as decodeFields would match them. Values of the
// wrong type are decodeFields' business; they are not looked into here.
template <IsRecord R>
void collectUnknownKeys(const toml::table& t, std::string_view path,
                        std::vector<std::string>& out) {
  for (auto&& [k, v] : t) {
    const std::string_view key = k.str();
    std::optional<size_t> field;
    for (size_t i = 0; i < kFieldKeys<R>.size() && !field; ++i) {
      if (keyEqualFold(key, kFieldKeys<R>[i])) field = i;
    }
    const std::string p = childPath(path, key);
    if (!field) {
      out.push_back(p);
      continue;
    }
    visitRow<R>(*field, [&](const auto& row) {
      using T = std::remove_cvref_t<decltype(std::declval<R&>().*row.member)>;
      if constexpr (IsRecord<T>) {
        if (const auto* sub = v.as_table()) collectUnknownKeys<T>(*sub, p, out);
      } else if constexpr (IsRecordList<T>::value) {
        const auto* arr = v.as_array();
        if (arr == nullptr) return;
        for (const toml::node& e : *arr) {
          if (const auto* sub = e.as_table())
            collectUnknownKeys<typename T::value_type>(*sub, p, out);
        }
      }
    });
  }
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
  if (scope == DecodeScope::GeneralOnly) return decodeFields(doc, cfg, "", "general");
  if (auto st = decodeFields(doc, cfg, ""); !st) return st;
  cfg.UnknownKeys.clear();
  collectUnknownKeys<Config>(doc, "", cfg.UnknownKeys);
  return {};
}

}  // namespace quarlo::config
