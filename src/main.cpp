// quarlo: an S3-compatible object storage server.
//
// Provisional entry point: loads the configuration, opens the buckets and serves
// until SIGINT or SIGTERM. The full start-up sequence (detaching, reload on SIGHUP,
// TLS, metrics) lives in the server module once it lands.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "config/config.h"
#include "http/server.h"
#include "logging/logger.h"
#include "s3api/server.h"

using namespace quarlo;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = cli::parseArgs(args);
  if (parsed.exitStatus) {
    std::fputs(parsed.stderrText.c_str(), stderr);
    return *parsed.exitStatus;
  }
  auto cfg = config::Load(parsed.options.configPath);
  if (!cfg) {
    std::fprintf(stderr, "quarlo: loading config: %s\n", cfg.error().message().c_str());
    return cli::kExitFailure;
  }
  auto level = logging::ParseLevel(parsed.options.logLevel.empty() ? cfg->General.LogLevel
                                                                   : parsed.options.logLevel);
  if (!level) {
    std::fprintf(stderr, "quarlo: %s\n", level.error().message().c_str());
    return cli::kExitFailure;
  }
  auto logger = logging::Logger::New(*level, cfg->General.LogFile);
  if (!logger) {
    std::fprintf(stderr, "quarlo: %s\n", logger.error().message().c_str());
    return cli::kExitFailure;
  }
  auto api = s3api::Server::NewServer(*cfg, *logger);
  if (!api) {
    std::fprintf(stderr, "quarlo: initializing S3 API: %s\n", api.error().message().c_str());
    return cli::kExitFailure;
  }
  (void)http::prepareProcess();

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  http::Server srv(*api);
  for (const auto& addr : cfg->Network.Listen) {
    auto port = srv.listen(addr);
    if (!port) {
      (*logger)->Error("server error", {{"error", util::Error::Wrap("listening on " + addr, port.error())}});
      return cli::kExitFailure;
    }
    (*logger)->Info("listening", {{"address", addr}});
  }
  if (auto st = srv.start(); !st) {
    (*logger)->Error("server error", {{"error", st.error()}});
    return cli::kExitFailure;
  }
  (*logger)->Info("quarlo starting", {{"config", parsed.options.configPath}});
  int sig = 0;
  sigwait(&stopSignals, &sig);
  (void)srv.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  (*api)->Close();
  (*logger)->Info("quarlo stopped");
  return cli::kExitOK;
}
