// run: the life of the quarlo process, from the command line to the exit status.
//
// Parses the arguments (status 2 on a command-line error, 0 after -h or -version),
// detaches with -d (the parent returns 0 at once), creates the logger and the
// process-level server (first configuration load), applies and locks a -l level,
// arranges that the first SIGINT or SIGTERM stops the server gracefully and that SIGHUP
// reloads it, logs "quarlo starting" (with the version, commit and pid), serves, and
// logs "quarlo stopped" (status 0) or "server error" (status 1). Start-up failures are
// written to standard error as "quarlo: <error>" with status 1.
// Thread-safety: call once, from the main thread, before any other thread exists.
#pragma once

#include <span>
#include <string>

namespace quarlo::cli {

// `args` are the arguments after the program name. Returns the exit status.
int run(std::span<const std::string> args);

}  // namespace quarlo::cli
