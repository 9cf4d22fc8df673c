/*
 * Builds a document by appending to one string, with a stack of open element names that supplies
 * each close tag. Text values pass through the escaping function, while element names and the
 * namespace are written as given and so must already be valid markup. The typed element variants
 * convert their value and end in the text variant.
 */
#include "s3api/xml.h"

#include <cassert>

#include "util/text.h"

namespace quarlo::s3api {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

// Both the writer's escaping and the request check in well_formed.cpp rely on this, so changing a
// range alters what is sent and what is accepted.
bool xmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void appendXMLText(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&#34;"; ++i; continue;
      case '\'': out += "&#39;"; ++i; continue;
      case '\t': out += "&#x9;"; ++i; continue;
      case '\n': out += "&#xA;"; ++i; continue;
      case '\r': out += "&#xD;"; ++i; continue;
      default: break;
    }
    char32_t cp;
    size_t n = util::decodeUTF8(s, i, cp);
    // Advancing by one byte resumes decoding at the very next byte and keeps the loop moving, so
    // each undecodable byte yields its own U+FFFD.
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      if (xmlChar(cp)) {
        out.append(s.data() + i, n);
      } else {
        // A well-encoded but forbidden character, such as U+0001, is replaced once for its whole
        // sequence.
        out += kReplacement;
      }
      i += n;
    }
  }
}

XmlWriter& XmlWriter::open(std::string_view name, std::string_view xmlns) {
  out_.push_back('<');
  out_ += name;
  if (!xmlns.empty()) {
    out_ += " xmlns=\"";
    out_ += xmlns;
    out_.push_back('"');
  }
  out_.push_back('>');
  // The stack keeps its own copy of the name, so the caller's view need not last until close.
  open_.emplace_back(name);
  return *this;
}

XmlWriter& XmlWriter::close() {
  assert(!open_.empty());
  out_ += "</";
  out_ += open_.back();
  out_.push_back('>');
  open_.pop_back();
  return *this;
}

XmlWriter& XmlWriter::element(std::string_view name, std::string_view text) {
  out_.push_back('<');
  out_ += name;
  out_.push_back('>');
  appendXMLText(out_, text);
  out_ += "</";
  out_ += name;
  out_.push_back('>');
  return *this;
}

XmlWriter& XmlWriter::element(std::string_view name, std::int64_t value) {
  return element(name, std::to_string(value));
}

// Passing a bool to element would select the integer overload and write 1 or 0.
XmlWriter& XmlWriter::elementBool(std::string_view name, bool value) {
  return element(name, value ? "true" : "false");
}

XmlWriter& XmlWriter::elementOmitEmpty(std::string_view name, std::string_view text) {
  return text.empty() ? *this : element(name, text);
}

XmlWriter& XmlWriter::elementOmitEmpty(std::string_view name, std::int64_t value) {
  return value == 0 ? *this : element(name, value);
}

XmlWriter& XmlWriter::elementOmitEmptyBool(std::string_view name, bool value) {
  return value ? elementBool(name, true) : *this;
}

}  // namespace quarlo::s3api
