// The quarlo command line: flags, the usage text and the exit statuses of parsing.
//
// parseArgs is a pure function (no I/O, no process state): it returns the options, or
// the exit status with the exact text the process must write to standard error or,
// for -version, to standard output.
// Thread-safe: everything here may be called from any thread.
//
// Syntax: a flag is "-name" or "--name" (short or long name with either number of
// dashes); a string flag takes its value after '=' or from the next argument; a boolean
// flag is set by its bare name or by "=value" with a Go-style boolean spelling and never
// consumes the next argument. Parsing stops at the first argument that does not begin
// with '-', at a lone "-", or after "--" (consumed); later arguments are ignored. A flag
// given twice keeps the last value; short and long names are the same flag.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarlo::cli {

inline constexpr std::string_view kDefaultConfigPath = "/etc/quarlo/quarlo.toml";

// Exit statuses of the process.
inline constexpr int kExitOK = 0;       // normal stop, or help shown
inline constexpr int kExitFailure = 1;  // failure after the command line was parsed
inline constexpr int kExitUsage = 2;    // command-line error

struct Options {
  std::string configPath{kDefaultConfigPath};  // -c, --config
  std::string logLevel;                        // -l, --log-level; empty: no override
  bool daemon = false;                         // -d, --daemon
  bool help = false;                           // -h, --help
  // -version, --version. One name only, and not in the fixed usage text: it was added
  // after that text was settled.
  bool version = false;
};

struct ParseResult {
  Options options;
  // Set when the process must exit now without starting: kExitUsage after a parse
  // error, kExitOK when help or the version was asked for (help wins over the version).
  // Empty: go on with `options`.
  std::optional<int> exitStatus;
  // What to write to standard error before exiting: the error line (if any) followed
  // by the usage text. Empty when exitStatus is empty or the version was asked for.
  std::string stderrText;
  // What to write to standard output before exiting: versionText() when the version was
  // asked for, empty otherwise.
  std::string stdoutText;
};

// Parses the arguments after the program name.
ParseResult parseArgs(std::span<const std::string> args);

// The nine-line usage summary, each line ending in a line feed.
const std::string& usageText();

// "quarlo <version> (commit <commit>)" and a line feed, from util/build_info.h.
std::string versionText();

}  // namespace quarlo::cli
