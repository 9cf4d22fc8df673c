/*
 * Converts between raw bytes and padded base64 text, working on groups of three bytes held as one
 * 24-bit number and cut into four 6-bit values. Both directions share one alphabet: the encoder
 * indexes it directly, and the decoder uses an inverse table derived from it at compile time.
 * Decoding is strict and returns no partial output.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace quarlo::util {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet keep -1, and so does '=', which the decoder must therefore handle
// itself.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i)
    v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::string base64Encode(std::string_view raw) {
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= raw.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(raw[i]) << 16) |
                            (static_cast<unsigned char>(raw[i + 1]) << 8) |
                            static_cast<unsigned char>(raw[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const size_t rest = raw.size() - i;
  if (rest > 0) {
    // One or two bytes are left, and the missing ones count as zero. For the single byte "M"
    // (0x4d), n is 0x4d0000 and the text is "TQ==".
    std::uint32_t n = static_cast<unsigned char>(raw[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(raw[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::int8_t v = kValues[static_cast<unsigned char>(c)];
      // Padding stands for zero bits only at the end of the last group; any other '=' keeps -1 and
      // fails, so "====" is refused at its first character.
      if (c == '=' && last && j >= 4 - pad) v = 0;
      if (v < 0) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(n >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<char>(n >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(n));
    // The bits that padding leaves over must be zero: one text per byte string.
    if (last && ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff)))) return std::nullopt;
  }
  return out;
}

}  // namespace quarlo::util
