#include "server/server.h"

#include <chrono>

#include "metrics/bucket_source.h"
#include "metrics/handler.h"
#include "metrics/registry.h"
#include "server/error_channel.h"
#include "server/listen.h"
#include "server/server_impl.h"

namespace quarlo::server {
namespace {

constexpr std::string_view kPlainHTTPWarning =
    "network.tls.certificate/key are not set; serving plain HTTP. This is only safe when "
    "Quarlo is reachable exclusively through a trusted, TLS-terminating reverse proxy or "
    "private network \u2014 see docs/deployment.md.";

// Requests in progress get this long after the stop request, all servers together.
constexpr std::chrono::seconds kShutdownGrace{30};

// The metrics listener answers scrapes, a handful at a time.
constexpr unsigned kMetricsThreads = 2;

// Counts a request as in flight for as long as it is handled, also when the handler
// unwinds.
struct inFlight {
  std::atomic<int64_t>& n;
  explicit inFlight(std::atomic<int64_t>& c) : n(c) { n.fetch_add(1, std::memory_order_relaxed); }
  ~inFlight() { n.fetch_sub(1, std::memory_order_relaxed); }
};

// A storage bucket of one S3 front end as the metrics collector sees it. Each source
// keeps its front end alive, so a scrape may go on using the buckets while a reload
// replaces the front end; a bucket the reload closed meanwhile fails its Usage and is
// left out of that scrape. Any thread may use it (the storage Bucket is thread-safe).
class bucketSource : public metrics::BucketSource {
 public:
  bucketSource(std::shared_ptr<s3api::Server> owner, const storage::Bucket* bucket,
               std::chrono::seconds usageInterval)
      : owner_(std::move(owner)), bucket_(bucket), usageInterval_(usageInterval) {}

  // Interface metrics::BucketSource
  util::Result<int64_t> FreeBytes() const override { return bucket_->FreeBytes(); }
  int64_t ReadBytes() const override { return bucket_->ReadBytes(); }
  util::Result<metrics::BucketUsage> Usage() const override {
    auto u = bucket_->Usage(usageInterval_);
    if (!u) return util::Fail(u.error());
    return metrics::BucketUsage{u->Objects, u->Bytes};
  }
  int64_t WrittenBytes() const override { return bucket_->WrittenBytes(); }

 private:
  std::shared_ptr<s3api::Server> owner_;  // keeps bucket_ alive
  const storage::Bucket* bucket_;
  std::chrono::seconds usageInterval_;
};

// The buckets of `api` for one scrape.
metrics::BucketMap bucketSources(const std::shared_ptr<s3api::Server>& api,
                                 std::chrono::seconds usageInterval) {
  metrics::BucketMap out;
  if (!api) return out;
  for (const auto& [name, bucket] : api->Buckets()) {
    out.emplace(name, std::make_shared<bucketSource>(api, bucket, usageInterval));
  }
  return out;
}

}  // namespace

// ---- Server

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

util::Result<std::unique_ptr<Server>> Server::New(std::string configPath,
                                                  std::shared_ptr<logging::Logger> logger) {
  auto impl = std::make_unique<Impl>(std::move(configPath), std::move(logger));
  if (auto st = impl->reloadConfig(true); !st) return util::Fail(st.error());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

util::Status Server::Run(std::stop_token ctx, std::function<void()> onServing) {
  return impl_->Run(std::move(ctx), std::move(onServing));
}

std::shared_ptr<const config::Config> Server::config() const { return impl_->cfg.load(); }

// ---- Impl

Server::Impl::~Impl() {
  // Stop the pools before the state their handlers use goes away.
  if (httpSrv) httpSrv->close();
  if (metricsSrv) metricsSrv->close();
  closeFrontEnd();
}

void Server::Impl::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  requestsTotal.fetch_add(1, std::memory_order_relaxed);
  inFlight counted(requestsInFlight);
  const auto start = std::chrono::steady_clock::now();
  // Loaded once: the request finishes on the front end it started with.
  std::shared_ptr<s3api::Server> current = api.load();
  current->serveHTTP(w, r);
  requestMetrics->Observe({r.notes.operation, w.status() == 0 ? 200 : w.status(),
                           r.notes.bodyBytesRead, w.bytesWritten(),
                           std::chrono::steady_clock::now() - start});
}

util::Status Server::Impl::Run(std::stop_token ctx, std::function<void()> onServing) {
  std::shared_ptr<const config::Config> c = cfg.load();
  {
    std::lock_guard lock(lifecycleMu);
    phase = Phase::Serving;
  }
  if (auto st = http::prepareProcess(); !st) {
    logger->Warn("preparing the process for serving failed", {{"error", st.error()}});
  }

  const bool tls = c->TLSEnabled();
  http::CertificateSource certificates;
  if (tls) {
    certificates = [this] { return getCertificate(); };
  } else {
    logger->Warn(kPlainHTTPWarning);
  }

  // Room for one failure per listener plus the metrics listener: no serving task ever
  // waits to report, even after Run stopped reading.
  auto errors = std::make_shared<ErrorChannel>(c->Network.Listen.size() + 1);
  auto report = [this, errors](const util::Error& e) {
    listenerFailed.store(true);
    errors->post(e);
  };

  http::ConnectionServerOptions options;
  options.onServeError = report;
  auto frontEnd = std::make_shared<http::HandlerFunc>(
      [this](http::ResponseWriter& w, http::Request& r) { ServeHTTP(w, r); });
  httpSrv = std::make_unique<http::ConnectionServer>(std::move(frontEnd), options);
  if (auto st = httpSrv->start(); !st) return st;
  for (const std::string& entry : c->Network.Listen) {
    std::string addr = normalizeListenAddr(entry, tls);
    auto bound = httpSrv->listen(addr, certificates);
    if (!bound) return util::Fail(util::Error::Wrap("listening on " + addr, bound.error()));
    listeners.push_back(addr);
    logger->Info("listening", {{"address", addr}, {"tls", tls}});
  }
  listening.store(true);

  if (c->Metrics.Enabled) {
    metrics::ServerFigures figures;
    figures.connectionsOpen = [this] { return static_cast<int64_t>(httpSrv->connectionCount()); };
    auto total = [this](uint64_t http::ConnectionTotals::*field) {
      return [this, field] { return static_cast<int64_t>(httpSrv->connectionTotals().*field); };
    };
    figures.connectionsAccepted = total(&http::ConnectionTotals::accepted);
    figures.connectionsHeaderTimeout = total(&http::ConnectionTotals::headerTimeouts);
    figures.connectionsIdleTimeout = total(&http::ConnectionTotals::idleTimeouts);
    figures.connectionsNoProgressTimeout = total(&http::ConnectionTotals::noProgressTimeouts);
    figures.requestsInFlight = [this] { return requestsInFlight.load(std::memory_order_relaxed); };
    figures.requestsTotal = [this] { return requestsTotal.load(std::memory_order_relaxed); };
    if (tls) {
      figures.tlsCertificateExpiry = [this] {
        auto current = getCertificate();
        return current ? current->notAfter() : 0;
      };
    }
    metrics::Registry registry(
        [this] {
          return bucketSources(api.load(),
                               std::chrono::seconds(cfg.load()->Metrics.UsageIntervalSeconds));
        },
        figures, metrics::ProcessCollector(), requestMetrics);
    auto router = metrics::NewHandler(std::move(registry), [this] { return readinessProblems(); });
    if (!router) return util::Fail(router.error());
    http::ConnectionServerOptions metricsOptions;
    metricsOptions.threads = kMetricsThreads;
    metricsOptions.onServeError = report;
    metricsSrv = std::make_unique<http::ConnectionServer>(*router, metricsOptions);
    const std::string metricsAddr = metricsListenAddr(c->Metrics);
    logger->Info("metrics listening", {{"port", c->Metrics.Port}, {"address", metricsAddr}});
    // Failing here ends Run as any failed listener does, before anyone is told that the
    // server serves.
    if (auto st = metricsSrv->start(); !st) return st;
    if (auto bound = metricsSrv->listen(metricsAddr); !bound) return util::Fail(bound.error());
  }
  if (onServing) onServing();

  if (auto err = errors->wait(ctx)) return util::Fail(*err);
  shutdown();
  return {};
}

void Server::Impl::shutdown() {
  {
    std::lock_guard lock(lifecycleMu);
    phase = Phase::ShuttingDown;
  }
  auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
  logger->Info("shutting down", {{"open_connections", httpSrv->connectionCount()}});
  // Stop accepting, close idle connections, wait for the requests in progress.
  if (auto st = httpSrv->shutdown(deadline); !st) {
    logger->Warn("shutdown deadline passed; closed connections still busy",
                 {{"error", st.error()}});
  }
  if (metricsSrv) {
    if (auto st = metricsSrv->shutdown(deadline); !st) {
      logger->Warn("shutdown deadline passed for the metrics listener", {{"error", st.error()}});
    }
  }
  closeFrontEnd();
}

void Server::Impl::closeFrontEnd() {
  std::lock_guard lock(lifecycleMu);
  if (phase == Phase::Closed) return;
  phase = Phase::Closed;
  if (auto current = api.load()) current->Close();
}

}  // namespace quarlo::server
