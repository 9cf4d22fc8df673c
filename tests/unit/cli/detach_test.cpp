/*
 * Checks the helpers behind running in the background as plain values, with no process started:
 * the decision to detach, the child's argument and environment lists, and the line printed on
 * failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/detach.h"

namespace quarlo::cli {
namespace {

// Only the exact text "1" stops a daemon run from detaching again; unset, empty, "0", "1 " and
// "true" all still detach. Without the flag the marker makes no difference.
TEST(Detach, OnlyWithDaemonFlagAndWithoutExactMarker) {
  Options daemon;
  daemon.daemon = true;
  Options foreground;
  struct Case {
    const Options* opts;
    const char* marker;
    bool want;
  } cases[] = {
      {&daemon, nullptr, true},   {&daemon, "", true},          {&daemon, "0", true},
      {&daemon, "1 ", true},      {&daemon, "true", true},      {&daemon, "1", false},
      {&foreground, nullptr, false}, {&foreground, "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldDetach(*c.opts, c.marker), c.want)
        << c.opts->daemon << " " << (c.marker ? c.marker : "(unset)");
  }
}

TEST(Detach, ChildArgumentsRepeatTheCommandLine) {
  std::vector<std::string> args = {"-d", "-c", "rel/q.toml", "--", "x"};
  EXPECT_EQ(childArguments("/usr/bin/quarlo", args),
            (std::vector<std::string>{"/usr/bin/quarlo", "-d", "-c", "rel/q.toml", "--", "x"}));
  EXPECT_EQ(childArguments("/q", {}), (std::vector<std::string>{"/q"}));
}

// Marker entries are matched by their whole name, so the _X variable survives while both the "=0"
// and the empty copy are dropped. A single "=1" is then appended, and the child cannot find an
// older value first.
TEST(Detach, ChildEnvironmentEndsWithMarker) {
  std::vector<std::string> env = {"PATH=/bin", "QUARLO_DAEMONIZED_CHILD=0", "HOME=/root",
                                  "QUARLO_DAEMONIZED_CHILD_X=y", "QUARLO_DAEMONIZED_CHILD="};
  EXPECT_EQ(childEnvironment(env),
            (std::vector<std::string>{"PATH=/bin", "HOME=/root", "QUARLO_DAEMONIZED_CHILD_X=y",
                                      "QUARLO_DAEMONIZED_CHILD=1"}));
  EXPECT_EQ(childEnvironment({}), (std::vector<std::string>{"QUARLO_DAEMONIZED_CHILD=1"}));
}

TEST(Detach, FailureLine) {
  EXPECT_EQ(detachFailureLine(util::Error("open /dev/null: Permission denied")),
            "quarlo: failed to daemonize: open /dev/null: Permission denied\n");
}

}  // namespace
}  // namespace quarlo::cli
