// The configuration file: TOML text decoded onto the configuration records (both the
// first, general-only pass and the full one), then validated.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Config first;
  (void)decodeTOML(text, first, DecodeScope::GeneralOnly);
  Config cfg;
  if (decodeTOML(text, cfg, DecodeScope::All)) (void)cfg.Validate();
  return 0;
}
