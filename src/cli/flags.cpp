/*
 * Turns the argument list into either options to run with or an exit status with its text.
 * parseArgs walks the arguments once, looks each name up in kFlags and writes through the member
 * pointer found there, so the type of that member decides how a value is read. An error leaves at
 * once through failure, while help and version are answered only after the whole walk.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <array>
#include <variant>

#include "util/build_info.h"
#include "util/text.h"

namespace quarlo::cli {
namespace {

// One flag, reachable by two names; the member it writes says whether it is a
// string or a boolean flag.
struct Flag {
  std::string_view shortName;
  std::string_view longName;
  // The alternative held here selects the branch in parseArgs: a bool member may stand alone, a
  // string member must have a value.
  std::variant<std::string Options::*, bool Options::*> target;
};

// A flag with a single name repeats it in both columns, since findFlag compares both.
constexpr std::array<Flag, 5> kFlags = {{
    {"c", "config", &Options::configPath},
    {"d", "daemon", &Options::daemon},
    {"l", "log-level", &Options::logLevel},
    {"h", "help", &Options::help},
    {"version", "version", &Options::version},
}};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (name == f.shortName || name == f.longName) return &f;
  }
  return nullptr;
}

// The boolean spellings Go's strconv.ParseBool accepts; users of flag-style tools expect them.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// The options in this result stay at their defaults; whatever was parsed before the error is
// dropped.
ParseResult failure(std::string line) {
  ParseResult r;
  r.exitStatus = kExitUsage;
  r.stderrText = std::move(line) + "\n" + usageText();
  return r;
}

}  // namespace

const std::string& usageText() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::string text = fmt::format(
      "Quarlo - a simple, filesystem-backed S3-compatible server.\n"
      "\n"
      "Usage: quarlo [flags]\n"
      "\n"
      "Flags:\n"
      "  -c, --config <path>      path to the main config file (default {})\n"
      "  -d, --daemon              send the server into the background after startup\n"
      "  -l, --log-level <level>   minimum log level to output, overriding the config file\n"
      "  -h, --help                display this usage summary\n",
      util::quote(kDefaultConfigPath));
  return text;
}

std::string versionText() {
  return fmt::format("quarlo {} (commit {})\n", util::buildVersion(), util::buildCommit());
}

ParseResult parseArgs(std::span<const std::string> args) {
  Options opts;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects what is left of "---x" ("-x") and of "-=x" ("=x").
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + arg);
    }
    ++i;

    std::optional<std::string_view> value;
    // Splits at the first '=', so "-c=a=b" gives "c" and "a=b". "-c=" gives a value that is
    // present but empty, which is different from no value.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = findFlag(name);
    if (flag == nullptr) {
      return failure(fmt::format("flag provided but not defined: -{}", name));
    }

    if (auto* member = std::get_if<bool Options::*>(&flag->target)) {
      // In "-d false" the flag becomes true, and "false" then ends the loop as the first argument
      // without a dash.
      std::optional<bool> b = value ? parseBool(*value) : true;
      if (!b) {
        return failure(fmt::format("invalid boolean value {} for -{}: parse error",
                                   util::quote(*value), name));
      }
      opts.*(*member) = *b;
      continue;
    }
    if (!value) {
      // `i` already points past the flag. The next argument is taken even when it starts with a
      // dash: "-c -d" sets configPath to "-d".
      if (i == args.size()) return failure(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];
    }
    opts.*std::get<std::string Options::*>(flag->target) = std::string(*value);
  }

  ParseResult r;
  r.options = std::move(opts);
  // Reached only without a parse error, so "-h -x" ends in kExitUsage, not in help.
  if (r.options.help) {
    r.exitStatus = kExitOK;
    r.stderrText = usageText();
  } else if (r.options.version) {
    r.exitStatus = kExitOK;
    r.stdoutText = versionText();
  }
  return r;
}

}  // namespace quarlo::cli
