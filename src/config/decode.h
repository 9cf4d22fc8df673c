// TOML text onto the configuration records, driven by their field tables
// (config/fields.h): a key selects the field whose TOML key equals it exactly, failing
// that one that equals it when letter case is ignored; keys that select nothing are
// ignored; a value of the wrong TOML type is an error. Internal to the config module.
// Thread-safe: pure functions.
#pragma once

#include <string_view>

#include "config/config.h"
#include "util/error.h"

namespace quarlo::config {

enum class DecodeScope {
  All,          // every table
  GeneralOnly,  // the first pass of Load: only the `general` table is read
};

// Parses `text` as one TOML document and fills `cfg`; with DecodeScope::All it also
// sets cfg.UnknownKeys. The error is the reader's, e.g.
// "toml: line 3, column 7: ..." for a syntax error, or
// "toml: line 5 (last key \"metrics.port\"): incompatible types: TOML value has type
// string; destination has type integer" for a wrong value type. Line numbers count
// lines of `text`.
[[nodiscard]] util::Status decodeTOML(std::string_view text, Config& cfg, DecodeScope scope);

// True when `key` equals `fieldKey` ignoring letter case (Unicode simple folding, so the
// Kelvin sign matches 'k' and the long s matches 's'). `fieldKey` is lower-case ASCII.
bool keyEqualFold(std::string_view key, std::string_view fieldKey);

}  // namespace quarlo::config
