// The environment overrides: the input is an environment, one NAME=VALUE a line,
// applied to a small configuration, which is then validated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "config/env.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo::config;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  while (!input.empty()) {
    const size_t nl = input.find('\n');
    entries.emplace_back(input.substr(0, nl));
    if (nl == std::string_view::npos) break;
    input.remove_prefix(nl + 1);
  }
  const Environment env(entries);
  (void)envStringArray(env, "QUARLO_NETWORK_LISTEN");

  Config cfg;
  cfg.Network.Listen = {":9000"};
  cfg.Buckets.push_back({"a", "/srv/a", false, {{"read-write", "AK", "SK"}}});
  applyEnvOverrides(cfg, env);
  (void)cfg.Validate();
  return 0;
}
