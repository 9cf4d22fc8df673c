// Log levels: signed integers, a record is written when its level is at
// or above the current minimum. Levels between the named ones are allowed
// (static_cast<Level>(2)) and print relative to the named level below them.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace quarlo::logging {

enum class Level : int {
  Trace = -8,
  Debug = -4,
  Info = 0,
  Warn = 4,
  Error = 8,
};

// Trims surrounding white space and lowers the letter case, then maps "" and "info" to
// Info, "debug", "warn"/"warning", "error", "trace". Anything else fails with
// "unknown log level %q", quoting `s` as passed in.
[[nodiscard]] util::Result<Level> ParseLevel(std::string_view s);

// The printed name: "TRACE", "DEBUG", "INFO", "WARN", "ERROR"; other values relative to
// the named level at or below them ("INFO+2", "DEBUG-2", "ERROR+1"; below DEBUG counts
// from DEBUG, except exactly -8, which is TRACE).
std::string LevelString(Level level);

}  // namespace quarlo::logging
