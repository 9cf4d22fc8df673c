// The background sweep of one front end's buckets: stale temporary files once, when the
// buckets open, and abandoned multipart uploads then and every hour after.
//
// One thread for all buckets, one bucket at a time, so a large tree costs one walk at a
// time and never a request thread. Thread-safety: construct, then `Stop` from any one
// thread (the destructor stops too); the sweep itself only calls thread-safe Bucket
// methods.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "storage/bucket.h"

namespace quarlo::s3api {

class Sweeper {
 public:
  struct Target {
    storage::Bucket* bucket;
    std::chrono::seconds uploadAge;  // 0: keep uploads
  };

  static constexpr std::chrono::hours kInterval{1};

  Sweeper(std::vector<Target> targets, std::shared_ptr<logging::Logger> logger);
  ~Sweeper() { Stop(); }
  Sweeper(const Sweeper&) = delete;
  Sweeper& operator=(const Sweeper&) = delete;

  // Ends the sweep between two entries and waits for the thread. Idempotent.
  void Stop();

 private:
  void run();
  bool stopping();

  std::vector<Target> targets_;
  std::shared_ptr<logging::Logger> logger_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace quarlo::s3api
