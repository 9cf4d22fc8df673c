/*
 * Query strings are split on their raw separators first and percent-decoded piece by piece
 * afterwards, so an escaped '&' or '=' stays part of the data. Malformed pieces are dropped singly
 * and the rest still parse. Lookups return references into the map, or to shared empty objects on
 * a miss.
 */
#include "util/query.h"

#include <algorithm>

#include "util/hex.h"

namespace quarlo::util {

namespace {
const std::string kNoValue;
const std::vector<std::string> kNoValues;
constexpr size_t kMaxPieces = 10000;
}  // namespace

std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
  if (s.find('%') == std::string_view::npos && (!plusAsSpace || s.find('+') == std::string_view::npos)) {
    return std::string(s);
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the string: "%4" fails here, while "%41" gives 4 << 4 | 1 =
      // 65, 'A'.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool validPercentEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

std::string urlDecode(std::string_view s) {
  auto d = percentDecode(s, true);
  // One bad escape discards the whole decoding, so '+' also stays as it was.
  return d ? std::move(*d) : std::string(s);
}

Query Query::parse(std::string_view raw) {
  Query q;
  if (raw.empty()) return q;
  // Counted before any decoding to bound the work. 9,999 separators make 10,000 pieces, which
  // still pass; empty pieces count too.
  if (static_cast<size_t>(std::count(raw.begin(), raw.end(), '&')) >= kMaxPieces) return q;
  size_t start = 0;
  // After the last piece, start becomes raw.size() + 1 and ends the loop. A trailing '&' leaves
  // start equal to the size, which yields one empty piece.
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view piece = raw.substr(start, amp - start);
    start = amp + 1;
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    std::string_view k = piece, v;
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      k = piece.substr(0, eq);
      v = piece.substr(eq + 1);
    }
    auto dk = percentDecode(k, true);
    auto dv = percentDecode(v, true);
    if (!dk || !dv) continue;
    q.add(std::move(*dk), std::move(*dv));
  }
  return q;
}

bool Query::has(std::string_view key) const { return m_.find(key) != m_.end(); }

const std::string& Query::get(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? kNoValue : it->second.front();
}

const std::vector<std::string>& Query::values(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? kNoValues : it->second;
}

}  // namespace quarlo::util
