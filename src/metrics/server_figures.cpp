/*
 * Turns the callbacks of a ServerFigures into metric families. A constant table ties each callback
 * member to its metric's name, type and help text, and collectServerFigures walks the table in
 * order, calling the callbacks that are set. A new figure therefore needs a member and a row, but
 * no new code in the loop.
 */
#include "metrics/server_figures.h"

namespace quarlo::metrics {
namespace {

struct FigureInfo {
  // A pointer to member: the row says which callback to read, and the object to read it from comes
  // only with the call, so one table serves every ServerFigures.
  std::function<int64_t()> ServerFigures::*figure;
  const char* name;
  MetricType type;
  const char* help;
};

const FigureInfo kFigureInfos[] = {
    {&ServerFigures::connectionsOpen, "quarlo_connections_open", MetricType::Gauge,
     "Number of client connections currently open."},
    {&ServerFigures::connectionsAccepted, "quarlo_connections_accepted_total", MetricType::Counter,
     "Total number of client connections accepted since start."},
    {&ServerFigures::connectionsHeaderTimeout, "quarlo_connections_header_timeout_total",
     MetricType::Counter,
     "Total number of client connections closed by the request header timeout since start."},
    {&ServerFigures::connectionsIdleTimeout, "quarlo_connections_idle_timeout_total",
     MetricType::Counter,
     "Total number of client connections closed by the idle keep-alive timeout since start."},
    {&ServerFigures::connectionsNoProgressTimeout, "quarlo_connections_no_progress_timeout_total",
     MetricType::Counter,
     "Total number of client connections closed by the no-progress timeout since start."},
    {&ServerFigures::requestsInFlight, "quarlo_requests_in_flight", MetricType::Gauge,
     "Number of requests currently being handled."},
    {&ServerFigures::requestsTotal, "quarlo_requests_total", MetricType::Counter,
     "Total number of requests received since start."},
    {&ServerFigures::tlsCertificateExpiry, "quarlo_tls_certificate_expiry_timestamp_seconds",
     MetricType::Gauge,
     "Expiry time (notAfter) of the TLS certificate being served, in seconds since the Unix "
     "epoch."},
};

}  // namespace

std::vector<Family> collectServerFigures(const ServerFigures& figures) {
  std::vector<Family> out;
  for (const FigureInfo& d : kFigureInfos) {
    const auto& fn = figures.*d.figure;
    // Calling an empty std::function throws std::bad_function_call, so this test must come first.
    if (!fn) continue;
    // One sample without labels; a double holds whole numbers exactly up to 2^53.
    out.push_back({d.name, d.help, d.type, {Sample{{}, static_cast<double>(fn())}}});
  }
  return out;
}

}  // namespace quarlo::metrics
