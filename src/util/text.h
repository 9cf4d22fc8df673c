// Text encoders shared across modules: JSON strings, Go-style quoting, UTF-8 checks.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::util {

enum class JsonEscape {
  Log,     // log records: '<', '>' and '&' written as they are
  Record,  // stored records: '<', '>' and '&' written as \u003c, \u003e, \u0026
};

// Appends `s` as a quoted JSON string: \" \\ \n \r \t; other bytes below 0x20 as \u00xx;
// U+2028/U+2029 as \u2028/\u2029; each byte that is not part of valid UTF-8 as \ufffd.
void appendJSONString(std::string& out, std::string_view s, JsonEscape mode);
std::string jsonString(std::string_view s, JsonEscape mode);

// The value in double quotes with backslash escapes (the "%q" of messages): \" \\ \a \b
// \f \n \r \t \v, other control bytes and invalid UTF-8 bytes as \xNN, non-printable
// code points as \uNNNN.
std::string quote(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i], or 0 if s[i] does not start one.
// `cp` receives the code point.
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp);
bool validUTF8(std::string_view s);
void appendUTF8(std::string& out, char32_t cp);

// ASCII case-insensitive comparison.
bool equalFold(std::string_view a, std::string_view b);
std::string toLowerASCII(std::string_view s);
std::string_view trimSpace(std::string_view s);
// Removes leading and trailing Unicode white space (the ASCII spaces, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), as Go's TrimSpace.
std::string_view trimUnicodeSpace(std::string_view s);

}  // namespace quarlo::util
