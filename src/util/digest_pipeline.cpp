#include "util/digest_pipeline.h"

#include <cassert>

namespace quarlo::util {

DigestPipeline::DigestPipeline(Digest::Kind kind, Options opts) : opts_(opts), digest_(kind) {
  assert(opts_.buffers >= 2 && opts_.bufferSize > 0);
  bufs_.push_back(std::make_unique_for_overwrite<char[]>(opts_.bufferSize));
}

DigestPipeline::~DigestPipeline() {
  if (!threaded_) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  helper_.join();
}

std::span<char> DigestPipeline::acquire() {
  if (!threaded_) return {bufs_[0].get(), opts_.bufferSize};
  std::unique_lock lock(mu_);
  // The buffer at next_ is free unless it is still in the queue.
  cv_.wait(lock, [&] {
    for (const Block& b : queue_) {
      if (b.index == next_) return false;
    }
    return true;
  });
  return {bufs_[next_].get(), opts_.bufferSize};
}

void DigestPipeline::submit(size_t n) {
  if (!threaded_) {
    digest_.update(bufs_[0].get(), n);
    inlined_ += n;
    if (inlined_ >= opts_.inlineBytes) startHelper();
    return;
  }
  {
    std::lock_guard lock(mu_);
    queue_.push_back({next_, n});
  }
  cv_.notify_all();
  next_ = (next_ + 1) % bufs_.size();
}

std::string DigestPipeline::finish() {
  if (threaded_) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return queue_.empty(); });
  }
  return digest_.finish();
}

void DigestPipeline::startHelper() {
  while (bufs_.size() < opts_.buffers) {
    bufs_.push_back(std::make_unique_for_overwrite<char[]>(opts_.bufferSize));
  }
  threaded_ = true;
  next_ = 0;
  helper_ = std::thread([this] { helperLoop(); });
}

void DigestPipeline::helperLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Block b = queue_.front();
    lock.unlock();
    // Only this thread touches digest_ while the helper runs; the buffer stays
    // queued (and so untouched by the caller) until it is hashed.
    digest_.update(bufs_[b.index].get(), b.size);
    lock.lock();
    queue_.pop_front();
    cv_.notify_all();
  }
}

}  // namespace quarlo::util
