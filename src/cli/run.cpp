#include "cli/run.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stop_token>

#include "cli/detach.h"
#include "cli/flags.h"
#include "cli/start_report.h"
#include "config/config.h"
#include "logging/level.h"
#include "logging/logger.h"
#include "server/server.h"
#include "server/signals.h"
#include "util/build_info.h"

namespace quarlo::cli {
namespace {

int startupFailure(const util::Error& err) {
  std::fprintf(stderr, "quarlo: %s\n", err.message().c_str());
  return kExitFailure;
}

// The detached parent: starts the copy and waits until it serves or gives up.
int detach(std::span<const std::string> args) {
  auto child = reexecInBackground(args);
  if (!child) {
    std::fputs(detachFailureLine(child.error()).c_str(), stderr);
    return kExitFailure;
  }
  if (auto st = awaitStartReport(child->reportFd, child->pid); !st) {
    return startupFailure(st.error());
  }
  return kExitOK;
}

// The logger of the process. Its destination is `general.logfile` of the start-up
// configuration, so the configuration is read once here for that key alone; when it
// cannot be read the logger writes to standard error and the server's own first load
// reports the failure.
util::Result<std::shared_ptr<logging::Logger>> newLogger(const std::string& configPath) {
  std::string logFile;
  if (auto cfg = config::Load(configPath)) logFile = cfg->General.LogFile;
  return logging::Logger::New(logging::Level::Info, logFile);
}

std::string signalName(int signo) {
  const char* abbrev = ::sigabbrev_np(signo);
  return abbrev != nullptr ? std::string("SIG") + abbrev : std::to_string(signo);
}

}  // namespace

int run(std::span<const std::string> args) {
  ParseResult parsed = parseArgs(args);
  if (parsed.exitStatus) {
    std::fputs(parsed.stdoutText.c_str(), stdout);
    std::fputs(parsed.stderrText.c_str(), stderr);
    return *parsed.exitStatus;
  }
  const Options& opts = parsed.options;

  const char* marker = std::getenv(std::string(kDaemonizedChildVar).c_str());
  if (shouldDetach(opts, marker)) return detach(args);

  // In a detached copy every start-up failure also goes to the waiting parent.
  StartReport report =
      StartReport::Open(opts.daemon, std::getenv(std::string(kStartReportFdVar).c_str()));
  auto fail = [&report](const util::Error& err) {
    report.Failed(err);
    return startupFailure(err);
  };

  auto logger = newLogger(opts.configPath);
  if (!logger) return fail(logger.error());
  const std::shared_ptr<logging::Logger>& log = *logger;

  auto srv = server::Server::New(opts.configPath, log);
  if (!srv) return fail(srv.error());

  if (!opts.logLevel.empty()) {
    auto level = logging::ParseLevel(opts.logLevel);
    if (!level) return fail(level.error());
    log->SetLevel(*level);
    (*srv)->LockLogLevel(*level);
  }

  std::stop_source serving;
  auto stopSignals = server::notifyStop([&log, serving](int signo) mutable {
    log->Info("stop signal received; shutting down gracefully", {{"signal", signalName(signo)}});
    serving.request_stop();
  });
  if (!stopSignals) return fail(stopSignals.error());
  auto sighup = server::handleSighup(**srv);
  if (!sighup) return fail(sighup.error());

  log->Info("quarlo starting", {{"config", opts.configPath},
                                {"version", util::buildVersion()},
                                {"commit", util::buildCommit()},
                                {"pid", static_cast<std::int64_t>(::getpid())}});
  util::Status served = (*srv)->Run(serving.get_token(), [&report] { report.Serving(); });
  if (!served) {
    report.Failed(served.error());
    log->Error("server error", {{"error", served.error()}});
    stopSignals->reset();
    return kExitFailure;
  }
  log->Info("quarlo stopped");
  stopSignals->reset();
  return kExitOK;
}

}  // namespace quarlo::cli
