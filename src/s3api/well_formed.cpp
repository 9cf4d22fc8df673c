/*
 * Checks a document in one forward scan that keeps only a position, an element depth and whether a
 * first element was seen. Each piece of markup is recognised by its opening characters and skipped
 * whole, with tags and references measured by helpers that report failure as npos or 0. Once the
 * first element closes, the bytes consumed so far are decoded and checked character by character.
 */
#include "s3api/well_formed.h"

#include <cstdint>

#include "s3api/xml.h"
#include "util/text.h"

namespace quarlo::s3api {

namespace {

constexpr size_t npos = std::string_view::npos;

bool xmlCharacters(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = util::decodeUTF8(s, i, cp);
    if (n == 0 || !xmlChar(cp)) return false;
    i += n;
  }
  return true;
}

// Near the end of `s` the substring is merely shorter and compares unequal, but `i` must not
// exceed the size, or substr throws.
bool startsAt(std::string_view s, size_t i, std::string_view prefix) {
  return s.substr(i, prefix.size()) == prefix;
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the reference that starts with the '&' at s[i], through its ';'; 0 when
// it is not a reference to a predefined entity or to an XML character.
size_t referenceLength(std::string_view s, size_t i) {
  const size_t semi = s.find(';', i + 1);
  if (semi == npos) return 0;
  const size_t length = semi - i + 1;
  const std::string_view name = s.substr(i + 1, semi - i - 1);
  for (std::string_view predefined : {"lt", "gt", "amp", "apos", "quot"}) {
    if (name == predefined) return length;
  }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x';
  // For "&#x41;" the name is "#x41" and the digits are "41", giving 65 and a length of 6. Only a
  // lower-case x selects hexadecimal.
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return 0;
  std::uint32_t cp = 0;
  for (char c : digits) {
    const int v = digitValue(c, hex);
    if (v < 0) return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    // Checking after every digit keeps the next multiplication within 32 bits, however many digits
    // follow.
    if (cp > 0x10FFFF) return 0;
  }
  return xmlChar(cp) ? length : 0;
}

// Scans the tag whose '<' is at doc[i] and returns the index of its '>', or npos
// when the tag is not closed or holds a '<' or an '&' that is not a reference.
size_t tagEnd(std::string_view doc, size_t i) {
  // Holds the quote character that opened the current attribute value, or 0 outside one, so the
  // '>' inside b="x>y" does not end the tag.
  char quote = 0;
  for (size_t j = i + 1; j < doc.size(); ++j) {
    const char c = doc[j];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '<') {
        return npos;
      } else if (c == '&') {
        const size_t n = referenceLength(doc, j);
        if (n == 0) return npos;
        // The loop's own increment steps over the last character of the reference.
        j += n - 1;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return j;
    } else if (c == '<' || c == '&') {
      return npos;
    }
  }
  return npos;
}

bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool wellFormedXML(std::string_view doc) {
  size_t i = startsAt(doc, 0, "\xEF\xBB\xBF") ? 3 : 0;
  int depth = 0;
  bool rootSeen = false;
  // A self-closing first element ends the scan too, as it sets rootSeen and leaves depth at 0.
  while (i < doc.size() && !(rootSeen && depth == 0)) {
    const char c = doc[i];
    if (c == '<') {
      size_t end;
      if (startsAt(doc, i, "<!--")) {
        // The first "--" of a comment must be its end.
        end = doc.find("--", i + 4);
        if (end == npos || !startsAt(doc, end, "-->")) return false;
        i = end + 3;
      } else if (startsAt(doc, i, "<![CDATA[")) {
        end = doc.find("]]>", i + 9);
        if (depth == 0 || end == npos) return false;
        i = end + 3;
      } else if (startsAt(doc, i, "<?")) {
        end = doc.find("?>", i + 2);
        if (end == npos) return false;
        i = end + 2;
      } else if (startsAt(doc, i, "<!DOCTYPE")) {
        end = doc.find('>', i);
        // The search stops at the first '>', so an internal subset shows up as a '[' before it.
        if (rootSeen || end == npos || doc.substr(i, end - i).find('[') != npos) return false;
        i = end + 1;
      } else if (startsAt(doc, i, "<!")) {
        return false;
      } else {
        end = tagEnd(doc, i);
        if (end == npos) return false;
        if (doc[i + 1] == '/') {
          if (depth == 0) return false;
          --depth;
        } else {
          rootSeen = true;
          // In "<a><b/></a>" the depth goes 1, 1, 0. Names are not compared here.
          if (doc[end - 1] != '/') ++depth;
        }
        i = end + 1;
      }
    } else if (depth == 0) {
      if (!xmlSpace(c)) return false;
      ++i;
    } else if (c == '&') {
      const size_t n = referenceLength(doc, i);
      if (n == 0) return false;
      i += n;
    } else {
      if (startsAt(doc, i, "]]>")) return false;
      ++i;
    }
  }
  // Reaching the end of input with an element still open, or with none seen, fails here.
  return rootSeen && depth == 0 && xmlCharacters(doc.substr(0, i));
}

}  // namespace quarlo::s3api
