// Internal: the state of the process-level Server, shared by server.cpp (serving,
// shutdown) and reload.cpp (loading and swapping).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.h"
#include "http/certificate.h"
#include "http/connection_server.h"
#include "http/handler.h"
#include "logging/logger.h"
#include "metrics/request_metrics.h"
#include "s3api/operations.h"
#include "s3api/server.h"
#include "server/server.h"

namespace quarlo::server {

struct Server::Impl {
  // Where the server is in its life; reloads stop once it is closing.
  enum class Phase { Created, Serving, ShuttingDown, Closed };

  Impl(std::string path, std::shared_ptr<logging::Logger> log)
      : configPath(std::move(path)), logger(std::move(log)) {}
  ~Impl();

  // reload.cpp
  [[nodiscard]] util::Status reloadConfig(bool initial);

  // server.cpp
  [[nodiscard]] util::Status Run(std::stop_token ctx, std::function<void()> onServing);
  void ServeHTTP(http::ResponseWriter& w, http::Request& r);
  std::shared_ptr<const http::Certificate> getCertificate() const { return cert.load(); }
  void shutdown();
  void closeFrontEnd();

  const std::string configPath;  // as given on the command line
  const std::shared_ptr<logging::Logger> logger;

  // Replaced whole by reloads; loaded without locks by requests, handshakes, scrapes.
  std::atomic<std::shared_ptr<const config::Config>> cfg;
  std::atomic<std::shared_ptr<s3api::Server>> api;  // never empty after New
  std::atomic<std::shared_ptr<const http::Certificate>> cert;
  std::atomic<std::shared_ptr<const logging::Level>> logLevelOverride;

  // Serialises reloads with the final close of the front end, so that no reload
  // installs a new front end after shutdown closed the last one.
  std::mutex lifecycleMu;
  Phase phase = Phase::Created;  // guarded by lifecycleMu

  // Figures for the metrics endpoint.
  std::atomic<int64_t> requestsInFlight{0};
  std::atomic<int64_t> requestsTotal{0};
  // Shared with the metrics registry, which may outlive a scrape of this server.
  std::shared_ptr<metrics::RequestMetrics> requestMetrics =
      std::make_shared<metrics::RequestMetrics>(s3api::op::kOperationNames);

  // readiness.cpp: what keeps the server from serving now (the readiness probe).
  std::vector<std::string> readinessProblems();
  std::atomic<bool> listening{false};       // every S3 listener is open
  std::atomic<bool> listenerFailed{false};  // a serving task reported its failure

  std::vector<std::string> listeners;  // normalised addresses, in order
  std::unique_ptr<http::ConnectionServer> httpSrv;
  std::unique_ptr<http::ConnectionServer> metricsSrv;
};

}  // namespace quarlo::server
