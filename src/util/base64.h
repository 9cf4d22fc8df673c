// Standard base64 (RFC 4648, with padding): the form in which S3 headers carry raw
// digests (Content-MD5, x-amz-checksum-*). Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarlo::util {

// The padded base64 text of `raw`.
std::string base64Encode(std::string_view raw);
// The bytes of padded base64 text; nullopt when `text` is not exactly that (a wrong
// length, a character outside the alphabet, misplaced padding, non-zero spare bits).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace quarlo::util
