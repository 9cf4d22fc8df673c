#include "http/head_values.h"

#include <limits>

#include "util/number.h"
#include "util/query.h"
#include "util/text.h"

namespace quarlo::http::detail {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  RequestTarget out;
  if (target == "*") return out;
  std::string_view t = target;
  if (t.empty()) return std::nullopt;
  if (t[0] != '/') {
    // Absolute form: scheme "://" authority path.
    size_t sep = t.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    std::string_view scheme = t.substr(0, sep);
    if (!util::equalFold(scheme, "http") && !util::equalFold(scheme, "https")) return std::nullopt;
    std::string_view rest = t.substr(sep + 3);
    size_t slash = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, slash);
    if (authority.empty()) return std::nullopt;
    out.authority = std::string(authority);
    t = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    if (t[0] == '?') {
      out.rawPath = "/";
      out.rawQuery = std::string(t.substr(1));
      t = {};
    }
  }
  if (!t.empty()) {
    size_t q = t.find('?');
    out.rawPath = std::string(t.substr(0, q));
    if (q != std::string_view::npos) out.rawQuery = std::string(t.substr(q + 1));
  }
  auto decoded = util::percentDecode(out.rawPath, /*plusAsSpace=*/false);
  if (!decoded) return std::nullopt;
  out.path = std::move(*decoded);
  return out;
}

std::optional<int64_t> parseContentLength(std::string_view value) {
  auto v = util::parseDigits(value);
  if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*v);
}

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t c = list.find(',');
    if (util::equalFold(util::trimSpace(list.substr(0, c)), token)) return true;
    if (c == std::string_view::npos) break;
    list.remove_prefix(c + 1);
  }
  return false;
}

}  // namespace quarlo::http::detail
