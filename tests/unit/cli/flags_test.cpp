/*
 * Feeds argument lists to the command-line parser and checks the options, the exit status and the
 * text for each output stream. Parsing runs from left to right and either fills the options or
 * yields a status with text to print. An unset exitStatus means the program should carry on, which
 * differs from a status of kExitOK after help or version. The texts are compared in full, so a
 * change of wording or spacing in the usage summary has to be repeated here.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/build_info.h"

namespace quarlo::cli {
namespace {

// Besides the usage test, the error and help tests use this text as the expected output. The
// version flag is accepted by the parser but has no line here.
const std::string kUsage =
    "Quarlo - a simple, filesystem-backed S3-compatible server.\n"
    "\n"
    "Usage: quarlo [flags]\n"
    "\n"
    "Flags:\n"
    "  -c, --config <path>      path to the main config file (default "
    "\"/etc/quarlo/quarlo.toml\")\n"
    "  -d, --daemon              send the server into the background after startup\n"
    "  -l, --log-level <level>   minimum log level to output, overriding the config file\n"
    "  -h, --help                display this usage summary\n";

ParseResult parse(std::vector<std::string> args) { return parseArgs(args); }

TEST(Usage, ExactText) { EXPECT_EQ(usageText(), kUsage); }

// The path in the summary is the built-in default, so "-c /other.toml" given before the help flag
// must not leak into it.
TEST(Usage, DefaultPathShownWhateverConfigIsGiven) {
  ParseResult r = parse({"-c", "/other.toml", "-h"});
  ASSERT_EQ(r.exitStatus, kExitOK);
  EXPECT_EQ(r.stderrText, kUsage);
}

TEST(Parse, DefaultsWithoutArguments) {
  ParseResult r = parse({});
  EXPECT_FALSE(r.exitStatus);
  EXPECT_EQ(r.stderrText, "");
  EXPECT_EQ(r.options.configPath, "/etc/quarlo/quarlo.toml");
  EXPECT_EQ(r.options.logLevel, "");
  EXPECT_FALSE(r.options.daemon);
  EXPECT_FALSE(r.options.help);
  EXPECT_FALSE(r.options.version);
  EXPECT_EQ(r.stdoutText, "");
}

// Syntax errors echo the argument as it was typed, while the other errors name the flag with one
// dash and without its value: "--x=1" is reported as "-x". The whole text goes to standard error,
// and a bad boolean value is shown quoted with inner quotes escaped.
TEST(Parse, ErrorsPrintOneLineThenUsageAndExit2) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-c", "/a.toml", "---"}, "bad flag syntax: ---"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-daemonize"}, "flag provided but not defined: -daemonize"},
      {{"-C"}, "flag provided but not defined: -C"},
      {{"-l"}, "flag needs an argument: -l"},
      {{"--log-level"}, "flag needs an argument: -log-level"},
      {{"-d", "-c"}, "flag needs an argument: -c"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-d=maybe"}, "invalid boolean value \"maybe\" for -d: parse error"},
      {{"--daemon="}, "invalid boolean value \"\" for -daemon: parse error"},
      {{"-h=yes"}, "invalid boolean value \"yes\" for -h: parse error"},
      {{"-d=\"x\""}, "invalid boolean value \"\\\"x\\\"\" for -d: parse error"},
      // The first error wins, even before a help flag.
      {{"-x", "-h"}, "flag provided but not defined: -x"},
      {{"-h", "-x"}, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.exitStatus, kExitUsage) << c.line;
    EXPECT_EQ(r.stderrText, c.line + "\n" + kUsage) << c.line;
  }
}

// One or two dashes are equivalent, and a value may follow "=" or be the next argument. Only the
// first "=" separates, so "--config=/a=b.toml" gives "/a=b.toml". When a setting is repeated, in
// its short or long form, the last one wins.
TEST(Parse, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string config, level;
    bool daemon;
  } cases[] = {
      {{"--c=/tmp/x.toml"}, "/tmp/x.toml", "", false},
      {{"-config", "/tmp/x.toml"}, "/tmp/x.toml", "", false},
      {{"-c", "/a.toml", "--config", "/b.toml"}, "/b.toml", "", false},
      {{"--config=/a=b.toml"}, "/a=b.toml", "", false},
      {{"-c="}, "", "", false},
      {{"-c", "-d"}, "-d", "", false},  // a string flag takes the next argument as is
      {{"-l", "trace"}, "/etc/quarlo/quarlo.toml", "trace", false},
      {{"--log-level=debug", "-l", "warn"}, "/etc/quarlo/quarlo.toml", "warn", false},
      {{"-d"}, "/etc/quarlo/quarlo.toml", "", true},
      {{"--daemon"}, "/etc/quarlo/quarlo.toml", "", true},
      {{"-d", "false"}, "/etc/quarlo/quarlo.toml", "", true},  // never consumes "false"
      {{"-d", "-d=0"}, "/etc/quarlo/quarlo.toml", "", false},
      {{"-daemon=F", "-d"}, "/etc/quarlo/quarlo.toml", "", true},
      // Parsing stops at a non-flag, a lone "-", or after "--".
      {{"stray", "-d"}, "/etc/quarlo/quarlo.toml", "", false},
      {{"-d", "stray", "-x"}, "/etc/quarlo/quarlo.toml", "", true},
      {{"-", "-d"}, "/etc/quarlo/quarlo.toml", "", false},
      {{"--", "-d"}, "/etc/quarlo/quarlo.toml", "", false},
      {{"-c", "/a.toml", "--", "-x", "---"}, "/a.toml", "", false},
      {{"", "-d"}, "/etc/quarlo/quarlo.toml", "", false},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.args);
    // The first argument labels a failure; the check keeps an empty list from being indexed.
    std::string where = c.args.empty() ? "" : c.args[0];
    // Options mean something only if parsing did not ask to exit, so a failure here ends the test
    // before they are compared.
    ASSERT_FALSE(r.exitStatus) << where << ": " << r.stderrText;
    EXPECT_EQ(r.stderrText, "") << where;
    EXPECT_EQ(r.options.configPath, c.config) << where;
    EXPECT_EQ(r.options.logLevel, c.level) << where;
    EXPECT_EQ(r.options.daemon, c.daemon) << where;
  }
}

// These are the spellings a boolean flag takes after "=". Mixed case such as "tRUE" and
// surrounding spaces are usage errors, not false.
TEST(Parse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    ParseResult r = parse({std::string("-d=") + t});
    ASSERT_FALSE(r.exitStatus) << t;
    EXPECT_TRUE(r.options.daemon) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    // The leading "-d" turns the option on first, so a false result proves that the second flag
    // switched it off and is not just the default.
    ParseResult r = parse({"-d", std::string("--d=") + f});
    ASSERT_FALSE(r.exitStatus) << f;
    EXPECT_FALSE(r.options.daemon) << f;
  }
  for (const char* bad : {"yes", "tRUE", "2", " true", "on"}) {
    EXPECT_EQ(parse({std::string("-d=") + bad}).exitStatus, kExitUsage) << bad;
  }
}

// Help does not cut parsing short: flags after it are still read, and the outcome is decided from
// the final state. That is why "-h -d" works like "-d -h".
TEST(Parse, HelpPrintsUsageAndExits0) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"-h"},
                                                                             {"--help"},
                                                                             {"-help"},
                                                                             {"-d", "-h"},
                                                                             {"-h", "-d"},
                                                                             {"-h=true"},
                                                                             {"-l", "x", "-h"}}) {
    ParseResult r = parse(args);
    EXPECT_EQ(r.exitStatus, kExitOK) << args[0];
    EXPECT_EQ(r.stderrText, kUsage) << args[0];
    EXPECT_TRUE(r.options.help);
  }
  // Help switched off again, or after the end of the flags, does not count.
  EXPECT_FALSE(parse({"-h", "-h=false"}).exitStatus);
  // The bare word ends the flags, so the "-h" behind it is never looked at.
  EXPECT_FALSE(parse({"stray", "-h"}).exitStatus);
}

TEST(Version, TextNamesVersionAndCommit) {
  EXPECT_EQ(versionText(), "quarlo " + std::string(util::buildVersion()) + " (commit " +
                               std::string(util::buildCommit()) + ")\n");
  // The comparison above would also pass with both build strings empty, so they are checked
  // separately.
  EXPECT_FALSE(util::buildVersion().empty());
  EXPECT_FALSE(util::buildCommit().empty());
}

// Version text goes to standard output and usage text to standard error, with the other stream
// left empty. If both flags are on, help wins in either order.
TEST(Version, PrintedOnStandardOutputAndExits0) {
  struct Case {
    std::vector<std::string> args;
    bool version;  // false: help wins and the usage text is written instead
  } cases[] = {
      {{"-version"}, true},         {{"--version"}, true},
      {{"--version=true"}, true},   {{"-d", "-c", "/nonexistent.toml", "--version"}, true},
      {{"--version", "-h"}, false}, {{"-h", "-version"}, false},
  };
  for (const auto& c : cases) {
    ParseResult r = parse(c.args);
    EXPECT_EQ(r.exitStatus, kExitOK) << c.args[0];
    EXPECT_EQ(r.stdoutText, c.version ? versionText() : "") << c.args[0];
    EXPECT_EQ(r.stderrText, c.version ? "" : kUsage) << c.args[0];
  }
  // Switched off again, or after the end of the flags, it does not count; it has no
  // one-letter form.
  EXPECT_FALSE(parse({"--version", "-version=0"}).exitStatus);
  EXPECT_FALSE(parse({"stray", "--version"}).exitStatus);
  // An unknown flag is a usage error, so "-v" must not be taken as short for the version flag.
  EXPECT_EQ(parse({"-v"}).exitStatus, kExitUsage);
}

}  // namespace
}  // namespace quarlo::cli
