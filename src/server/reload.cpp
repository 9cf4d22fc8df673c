// Loading the configuration: the first load (from New) and every reload.
#include "logging/level.h"
#include "server/listen.h"
#include "server/server_impl.h"

namespace quarlo::server {

// Works in two stages: up to the front end being built, every failure returns with the running
// state untouched; after that no step can return an error. The first load and later reloads share
// this path, and initial only suppresses the listener comparison.
util::Status Server::Impl::reloadConfig(bool initial) {
  // Prepare everything; any failure here returns with nothing applied.
  auto loaded = config::Load(configPath);
  if (!loaded) return util::Fail(util::Error::Wrap("loading config", loaded.error()));
  auto next = std::make_shared<const config::Config>(std::move(*loaded));
  // A misspelt key is ignored, so it must at least be seen, at every load.
  for (const std::string& key : next->UnknownKeys) {
    logger->Warn("unknown configuration key; ignored", {{"key", key}, {"config", configPath}});
  }

  // The configured level must parse even when the command line locked another one.
  auto configured = logging::ParseLevel(next->General.LogLevel);
  if (!configured) return util::Fail(configured.error());
  logging::Level level = *configured;
  // An empty pointer means that no level was locked, so the configured one stands.
  if (auto locked = logLevelOverride.load()) level = *locked;

  std::shared_ptr<const http::Certificate> nextCert;
  if (next->TLSEnabled()) {
    auto loadedCert = http::Certificate::load(next->Network.Tls.Certificate, next->Network.Tls.Key);
    if (!loadedCert) {
      return util::Fail(util::Error::Wrap("loading TLS certificate", loadedCert.error()));
    }
    nextCert = std::move(*loadedCert);
  }

  // Taken after the file reads, held until return. closeFrontEnd takes the same mutex, so it
  // either closes the front end installed here or has set a phase that makes this call give up
  // before building one.
  std::lock_guard lock(lifecycleMu);
  if (phase == Phase::Closed || phase == Phase::ShuttingDown) {
    return util::Fail(util::Error("server is shutting down"));
  }
  auto nextApi = s3api::Server::NewServer(*next, logger);
  if (!nextApi) return util::Fail(util::Error::Wrap("initializing S3 API", nextApi.error()));

  // Apply.
  logger->SetLevel(level);
  // With TLS off nextCert is empty and the stored certificate stays, so listeners opened with TLS
  // still have one for handshakes.
  if (nextCert) cert.store(std::move(nextCert));
  // Read before cfg is overwritten below. The comparison is with the last loaded configuration, so
  // a changed listen address is reported by the reload that first sees it, and not again by the
  // next one.
  std::shared_ptr<const config::Config> current = cfg.load();
  if (!initial && listenConfigChanged(current.get(), *next)) {
    logger->Warn(
        "network.listen, network.tls, or metrics.port changed in config; restart Quarlo to apply",
        {{"listen", next->Network.Listen},
         {"tls_enabled", next->TLSEnabled()},
         {"metrics_port", next->Metrics.Port}});
  }
  // The new front end is published before the old one is closed, so a request that loads api from
  // here on doesn't get a closed one.
  std::shared_ptr<s3api::Server> previous = api.exchange(std::move(*nextApi));
  cfg.store(std::move(next));
  if (previous) previous->Close();
  return {};
}

void Server::Reload() {
  const auto& logger = impl_->logger;
  logger->Debug("reloading configuration", {{"config", impl_->configPath}});
  if (auto st = impl_->reloadConfig(false); !st) {
    logger->Error("config reload failed; continuing with previous configuration",
                  {{"error", st.error()}});
    return;
  }
  // Reached only after a successful load: a failed reload leaves the log file as it is, too.
  if (logger->HasFile()) {
    if (auto st = logger->Reopen(); !st) {
      logger->Error("log file reopen failed", {{"error", st.error()}});
    }
  }
  logger->Info("configuration reloaded");
}

void Server::LockLogLevel(logging::Level level) {
  impl_->logLevelOverride.store(std::make_shared<const logging::Level>(level));
  impl_->logger->SetLevel(level);
}

}  // namespace quarlo::server
