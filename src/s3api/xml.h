// The XML writer every S3 document goes through.
//
// Documents are written on one line with no whitespace between elements, empty
// elements as an open tag followed by its close tag (never self-closing), and text
// escaped as S3 clients expect (&amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;; characters
// XML does not allow and invalid UTF-8 become U+FFFD). Not thread-safe: one writer per
// document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::s3api {

// The namespace of every result document's root element.
inline constexpr std::string_view s3Namespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// The declaration that precedes result documents, with its line feed (39 bytes).
inline constexpr std::string_view xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Whether XML 1.0 allows the code point in a document: tab, line feed, carriage
// return and U+0020 up, without the surrogates, U+FFFE and U+FFFF.
bool xmlChar(char32_t cp);

// Appends `s` with the escaping described above.
void appendXMLText(std::string& out, std::string_view s);

class XmlWriter {
 public:
  // Opens an element; `xmlns` (when not empty) becomes its only attribute.
  XmlWriter& open(std::string_view name, std::string_view xmlns = {});
  // Closes the innermost open element.
  XmlWriter& close();
  // <name>text</name>, always written (also when empty).
  XmlWriter& element(std::string_view name, std::string_view text);
  XmlWriter& element(std::string_view name, std::int64_t value);
  XmlWriter& elementBool(std::string_view name, bool value);
  // Written only when the value is not empty / not zero / true.
  XmlWriter& elementOmitEmpty(std::string_view name, std::string_view text);
  XmlWriter& elementOmitEmpty(std::string_view name, std::int64_t value);
  XmlWriter& elementOmitEmptyBool(std::string_view name, bool value);

  // The document; REQUIRES: every opened element was closed.
  std::string take() { return std::move(out_); }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace quarlo::s3api
