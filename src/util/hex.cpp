/*
 * Converts bytes to lower-case hex and back. Both hexEncode overloads end in appendHex, and
 * hexDecode reads each digit through hexDigit.
 */
#include "util/hex.h"

namespace quarlo::util {

namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  const size_t base = out.size();
  out.resize(base + bytes.size() * 2);
  // Taken after the resize, which may move the buffer. Byte 0xaf is written as 'a' (0xaf >> 4 =
  // 10), then 'f' (0xaf & 0x0f = 15).
  char* p = out.data() + base;
  for (std::uint8_t b : bytes) {
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0x0f];
  }
}

std::string hexEncode(std::span<const std::uint8_t> bytes) {
  std::string out;
  appendHex(out, bytes);
  return out;
}

std::string hexEncode(std::string_view bytes) {
  return hexEncode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> hexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
    // "4a" gives 4 << 4 | 10 = 0x4a; "4g" has lo = -1 and fails the whole string.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace quarlo::util
