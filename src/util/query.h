// URL and query-string codecs shared by routing, dispatch and signature checks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::util {

// A decoded query: key -> values in arrival order. Keys are case-sensitive and kept
// in byte order (std::map), which the canonical query form relies on.
class Query {
 public:
  // Decodes a raw query string: split at every '&'; skip empty pieces; drop a piece
  // containing ';'; split at the first '=' (none: empty value); percent-decode key
  // and value with '+' as space; drop a piece with a malformed escape. A query with
  // more than 10,000 pieces decodes as empty.
  static Query parse(std::string_view raw);

  // True if the key occurs, with or without a value.
  bool has(std::string_view key) const;
  // First value of the key, or "" when absent.
  const std::string& get(std::string_view key) const;
  // All values of the key (empty when absent).
  const std::vector<std::string>& values(std::string_view key) const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& all() const { return m_; }
  bool empty() const { return m_.empty(); }
  void add(std::string key, std::string value) { m_[std::move(key)].push_back(std::move(value)); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// Percent-decodes `s`; with plusAsSpace, '+' becomes ' '. nullopt on a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace);

// Decodes a query component ('+' is a space); returns `s` unchanged when it holds a
// malformed escape.
std::string urlDecode(std::string_view s);

// True if every '%' in `s` starts a valid two-hex-digit escape.
bool validPercentEscapes(std::string_view s);

}  // namespace quarlo::util
