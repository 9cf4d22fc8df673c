/*
 * One thread walks the targets in order, sweeps each bucket, then waits on a condition variable
 * until the interval passes or Stop sets the flag. Each sweep also gets a callback that polls the
 * same flag.
 */
#include "s3api/sweeper.h"

#include "util/timefmt.h"

namespace quarlo::s3api {

Sweeper::Sweeper(std::vector<Target> targets, std::shared_ptr<logging::Logger> logger)
    : targets_(std::move(targets)), logger_(std::move(logger)) {
  // Started in the body, once every member is initialised, because run reads them at once.
  thread_ = std::thread([this] { run(); });
}

void Sweeper::Stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Joined without holding mu_, which run must take to see the flag and return.
  if (thread_.joinable()) thread_.join();
}

bool Sweeper::stopping() {
  std::lock_guard<std::mutex> lk(mu_);
  return stop_;
}

void Sweeper::run() {
  const std::function<bool()> stop = [this] { return stopping(); };
  for (bool first = true;; first = false) {
    for (const Target& t : targets_) {
      if (stopping()) return;
      // Temporary files only appear again after a crash, which reopens the buckets.
      auto r = t.bucket->SweepLeftovers(util::now(), first, t.uploadAge, stop);
      if (!r) {
        logger_->Warn("sweeping leftovers failed",
                      {{"bucket", t.bucket->Name}, {"error", r.error()}});
      }
    }
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate is tested before sleeping, so a stop set during the sweep returns at once.
    if (cv_.wait_for(lk, kInterval, [this] { return stop_; })) return;
  }
}

}  // namespace quarlo::s3api
