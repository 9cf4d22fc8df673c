// Lower-case hexadecimal encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarlo::util {

// Two lower-case hex digits per byte, high nibble first.
std::string hexEncode(std::span<const std::uint8_t> bytes);
std::string hexEncode(std::string_view bytes);
// Appends the encoding to `out`.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);
// Value of one hex digit (either case), or -1.
int hexDigit(char c);
// Decodes an even-length hex string (either case); nullopt on any bad digit.
std::optional<std::string> hexDecode(std::string_view hex);

}  // namespace quarlo::util
