// Figures of the running server itself, exported beside the storage and process metrics
// (in the place where a Go program would export its run-time statistics):
//   quarlo_connections_open                       gauge    client connections open now
//   quarlo_connections_accepted_total             counter  client connections accepted
//   quarlo_connections_header_timeout_total       counter  closed by the header timeout
//   quarlo_connections_idle_timeout_total         counter  closed by the idle timeout
//   quarlo_connections_no_progress_timeout_total  counter  closed by the no-progress timeout
//   quarlo_requests_in_flight                     gauge    requests being handled now
//   quarlo_requests_total                         counter  requests received
//   quarlo_tls_certificate_expiry_timestamp_seconds
//                                                 gauge    notAfter of the served certificate
// The counters count since start. The server supplies each figure as a callback
// (typically loading an atomic kept by the HTTP layer); "since start" means since the
// process started, reloads do not reset them. A callback left empty leaves its metric out.
//
// Thread-safety: the callbacks are called from scrapes, concurrently with each other and
// with the server's work; they must be safe for that.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "metrics/exposition.h"

namespace quarlo::metrics {

struct ServerFigures {
  std::function<int64_t()> connectionsOpen;
  std::function<int64_t()> connectionsAccepted;
  std::function<int64_t()> connectionsHeaderTimeout;
  std::function<int64_t()> connectionsIdleTimeout;
  std::function<int64_t()> connectionsNoProgressTimeout;
  std::function<int64_t()> requestsInFlight;
  std::function<int64_t()> requestsTotal;
  // Seconds since the Unix epoch; set only when TLS is on.
  std::function<int64_t()> tlsCertificateExpiry;
};

// One family for each callback that is set, with the figure it returns now.
std::vector<Family> collectServerFigures(const ServerFigures& figures);

}  // namespace quarlo::metrics
