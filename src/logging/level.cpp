#include "logging/level.h"

#include <fmt/format.h>

#include "util/text.h"

namespace quarlo::logging {

util::Result<Level> ParseLevel(std::string_view s) {
  // Lowering ASCII letters is enough: no other character lowers to a letter of a level
  // name (the Kelvin sign lowers to 'k', which no name contains).
  const std::string v = util::toLowerASCII(util::trimUnicodeSpace(s));
  if (v.empty() || v == "info") return Level::Info;
  if (v == "debug") return Level::Debug;
  if (v == "warn" || v == "warning") return Level::Warn;
  if (v == "error") return Level::Error;
  if (v == "trace") return Level::Trace;
  return util::Fail(util::Error(fmt::format("unknown log level {}", util::quote(s))));
}

std::string LevelString(Level level) {
  const int l = static_cast<int>(level);
  if (level == Level::Trace) return "TRACE";
  auto rel = [](std::string_view base, int delta) {
    if (delta == 0) return std::string(base);
    return fmt::format("{}{:+d}", base, delta);
  };
  if (l < static_cast<int>(Level::Info)) return rel("DEBUG", l - static_cast<int>(Level::Debug));
  if (l < static_cast<int>(Level::Warn)) return rel("INFO", l - static_cast<int>(Level::Info));
  if (l < static_cast<int>(Level::Error)) return rel("WARN", l - static_cast<int>(Level::Warn));
  return rel("ERROR", l - static_cast<int>(Level::Error));
}

}  // namespace quarlo::logging
