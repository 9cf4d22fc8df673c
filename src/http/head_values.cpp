/*
 * Turns the text of request head fields into checked values, keeping no state between calls. A
 * request target is cut into its parts before the path is decoded. Body framing looks at
 * Transfer-Encoding first and turns to Content-Length only when there is none; a value that breaks
 * a rule yields nullopt or a FramingFault.
 */
#include "http/head_values.h"

#include <limits>

#include "http/wire.h"
#include "util/number.h"
#include "util/query.h"
#include "util/text.h"

namespace quarlo::http::detail {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  RequestTarget out;
  // Has to come ahead of the '/' test, since "*" would otherwise be taken for an absolute form and
  // refused.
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
      // Cleared so that the split below is skipped; it would replace the "/" with an empty path.
      t = {};
    }
  }
  if (!t.empty()) {
    size_t q = t.find('?');
    out.rawPath = std::string(t.substr(0, q));
    if (q != std::string_view::npos) out.rawQuery = std::string(t.substr(q + 1));
  }
  // Decoding after the split keeps an escaped "%3F" in the path from being taken for the start of
  // the query.
  auto decoded = util::percentDecode(out.rawPath, /*plusAsSpace=*/false);
  if (!decoded) return std::nullopt;
  out.path = std::move(*decoded);
  return out;
}

std::optional<int64_t> parseContentLength(std::string_view value) {
  auto v = util::parseDigits(value);
  // Compared while still unsigned: 9223372036854775808 would not fit the signed result.
  if (!v || *v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*v);
}

namespace {

// The verdict on one Transfer-Encoding list (all field lines joined).
std::expected<void, FramingFault> checkTransferCodings(std::span<const std::string_view> lines) {
  bool other = false;    // a coding other than chunked came before
  bool chunked = false;  // the element just read is chunked
  for (std::string_view line : lines) {
    for (;;) {
      size_t comma = line.find(',');
      std::string_view element = util::trimSpace(line.substr(0, comma));
      // The flag is tested at each new element and carries over from line to line: "chunked, gzip"
      // fails here, and so does "chunked," with its empty second element.
      if (chunked) return std::unexpected(FramingFault::Invalid);  // chunked was not last
      if (util::equalFold(element, "chunked")) {
        chunked = true;
      } else {
        // A coding name, perhaps with parameters: "gzip", "foo;q=1".
        std::string_view name = util::trimSpace(element.substr(0, element.find(';')));
        if (!validFieldName(name)) return std::unexpected(FramingFault::Invalid);
        other = true;
      }
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  // This test has to precede the next one: "gzip" alone is Invalid, while "gzip, chunked" is
  // Unsupported.
  if (!chunked) return std::unexpected(FramingFault::Invalid);
  if (other) return std::unexpected(FramingFault::Unsupported);
  return {};
}

}  // namespace

std::expected<BodyFraming, FramingFault> requestFraming(
    std::span<const std::string_view> contentLengths,
    std::span<const std::string_view> transferEncodings, unsigned version) {
  if (!transferEncodings.empty()) {
    if (version < 11 || !contentLengths.empty()) return std::unexpected(FramingFault::Invalid);
    if (auto ok = checkTransferCodings(transferEncodings); !ok) {
      return std::unexpected(ok.error());
    }
    return BodyFraming{BodyFraming::Kind::Chunked, 0};
  }
  if (contentLengths.empty()) return BodyFraming{};
  if (contentLengths.size() > 1) return std::unexpected(FramingFault::Invalid);
  auto length = parseContentLength(contentLengths.front());
  if (!length) return std::unexpected(FramingFault::Invalid);
  return BodyFraming{BodyFraming::Kind::Length, *length};
}

// Compares whole elements, so "close" is found in "keep-alive, close" but not in "closed"; an
// empty list holds nothing.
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
