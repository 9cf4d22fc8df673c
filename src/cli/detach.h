// Detaching (-d): the running executable starts a copy of itself in a new session and
// the parent exits. The copy is recognised by QUARLO_DAEMONIZED_CHILD=1 in its
// environment and serves in the foreground of its own session.
//
// Thread-safety: call reexecInBackground during start-up, before other threads exist
// (it reads the process environment). The other functions are pure.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "util/error.h"

namespace quarlo::cli {

inline constexpr std::string_view kDaemonizedChildVar = "QUARLO_DAEMONIZED_CHILD";

// True when `options` ask for detaching and this process is not already the detached
// copy. `marker` is the value of QUARLO_DAEMONIZED_CHILD (nullptr when unset); only the
// exact value "1" marks the copy.
bool shouldDetach(const Options& options, const char* marker);

// The copy's argument vector: the executable path, then `args` (the arguments after the
// program name) unchanged, so the copy sees -d as well.
std::vector<std::string> childArguments(std::string_view exePath,
                                        std::span<const std::string> args);

// The copy's environment: `env` ("NAME=value" entries) without any earlier
// QUARLO_DAEMONIZED_CHILD or QUARLO_START_REPORT_FD entry, with
// "QUARLO_DAEMONIZED_CHILD=1" added at the end.
std::vector<std::string> childEnvironment(std::span<const std::string> env);

// The started copy: its pid and the read end of its start-up report (start_report.h),
// which the caller owns.
struct DetachedChild {
  pid_t pid = -1;
  int reportFd = -1;
};

// Starts the detached copy: the running executable with childArguments(args) and
// childEnvironment(environ) plus QUARLO_START_REPORT_FD (just before the marker), in a
// new session (setsid, so no controlling terminal), with /dev/null as standard input,
// output and error and the write end of the report pipe as kStartReportFd; working
// directory and umask are inherited. Does not wait for the copy. Fails when the
// executable path cannot be found, /dev/null or the pipe cannot be opened, or the copy
// cannot be started; nothing is left open then.
[[nodiscard]] util::Result<DetachedChild> reexecInBackground(std::span<const std::string> args);

// The line (ending in a line feed) that start-up writes to standard error when
// reexecInBackground fails; the process then exits with kExitFailure.
std::string detachFailureLine(const util::Error& err);

}  // namespace quarlo::cli
