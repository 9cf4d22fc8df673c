// Detaching (-d): the running executable starts a copy of itself in a new session and
// the parent exits. The copy is recognised by QUARLO_DAEMONIZED_CHILD=1 in its
// environment and serves in the foreground of its own session.
//
// Thread-safety: call reexecInBackground during start-up, before other threads exist
// (it reads the process environment). The other functions are pure.
#pragma once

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
// QUARLO_DAEMONIZED_CHILD entry, with "QUARLO_DAEMONIZED_CHILD=1" added at the end.
std::vector<std::string> childEnvironment(std::span<const std::string> env);

// Starts the detached copy: the running executable with childArguments(args) and
// childEnvironment(environ), in a new session (setsid, so no controlling terminal), with
// /dev/null as standard input, output and error; working directory and umask are
// inherited. Does not wait for the copy. Fails when the executable path cannot be found,
// /dev/null cannot be opened, or the copy cannot be started; nothing is left open.
[[nodiscard]] util::Status reexecInBackground(std::span<const std::string> args);

// The line (ending in a line feed) that start-up writes to standard error when
// reexecInBackground fails; the process then exits with kExitFailure.
std::string detachFailureLine(const util::Error& err);

}  // namespace quarlo::cli
