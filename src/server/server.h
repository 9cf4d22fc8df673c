// Server: the process-level server. It owns the current configuration, the current S3
// front end (s3api::Server) and the current TLS certificate, and the HTTP servers of
// the S3 listeners and of the metrics listener.
//
// Lifecycle: New (first configuration load: configuration read and validated, log
// level set, certificate loaded when TLS is on, front end built with every bucket
// open) → Run (listeners opened in the order of `network.listen`, then the metrics
// listener; serves until the stop token is requested, then shuts down gracefully
// within 30 seconds and closes the front end) → destruction.
// Reload may be called at any time after New: it builds a complete new configuration
// and front end and swaps them in only when every step succeeded; listeners, TLS on
// or off and the metrics listener stay as Run opened them.
//
// Every S3 request loads the current front end once and finishes on it; TLS
// handshakes load the current certificate. Both are replaced whole, never changed in
// place.
//
// Thread-safety: Run is called once, from one thread. Reload is called from one
// thread at a time (the SIGHUP task); it may run concurrently with Run, requests and
// scrapes. LockLogLevel is called before the SIGHUP task starts.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "logging/level.h"
#include "logging/logger.h"
#include "util/error.h"

namespace quarlo::server {

class Server {
 public:
  // Stores the path and the logger and performs the first load. Errors:
  // "loading config: %w", "unknown log level %q" (bad `general.loglevel`),
  // "loading TLS certificate: %w", "initializing S3 API: %w".
  [[nodiscard]] static util::Result<std::unique_ptr<Server>> New(
      std::string configPath, std::shared_ptr<logging::Logger> logger);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves until `ctx` is stopped, then shuts down gracefully and returns success (also
  // when the 30 s deadline passed with requests still running). Returns at once with
  // the error when a listener cannot be opened ("listening on %s: %w"), the metrics
  // port cannot be bound, or serving fails; nothing is shut down then. `onServing`, if
  // set, is called once every listener (the metrics listener included) is open.
  [[nodiscard]] util::Status Run(std::stop_token ctx, std::function<void()> onServing = {});

  // Reloads the configuration and reopens the log file, reporting the outcome in the
  // log ("configuration reloaded", or "config reload failed; continuing with previous
  // configuration" with nothing changed).
  void Reload();

  // Sets the logger to `level` now and makes every later reload apply it instead of
  // the configured level.
  void LockLogLevel(logging::Level level);

  // The configuration of the last successful load.
  std::shared_ptr<const config::Config> config() const;

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarlo::server
