/*
 * Blocks are hashed in place from a single buffer until submit() has counted inlineBytes;
 * startHelpers() then switches for good to one thread per hasher over a ring of buffers. From
 * there the block counters, sizes and flags are shared under mu_, while hashing itself runs
 * outside the lock. The caller alternates acquire() and submit(), then ends with one finishAll().
 */
#include "util/digest_pipeline.h"

#include <algorithm>
#include <cassert>

namespace quarlo::util {

namespace {

std::vector<std::unique_ptr<Hasher>> oneDigest(Digest::Kind kind) {
  std::vector<std::unique_ptr<Hasher>> v;
  v.push_back(std::make_unique<Digest>(kind));
  return v;
}

}  // namespace

DigestPipeline::DigestPipeline(std::vector<std::unique_ptr<Hasher>> hashers, Options opts)
    : opts_(opts), hashers_(std::move(hashers)) {
  assert(opts_.buffers >= 2 && opts_.bufferSize > 0 && !hashers_.empty());
  // Inline hashing needs one buffer; startHelpers() allocates the others, so a short stream does
  // not pay for them.
  bufs_.push_back(std::make_unique_for_overwrite<char[]>(opts_.bufferSize));
}

DigestPipeline::DigestPipeline(Digest::Kind kind, Options opts)
    : DigestPipeline(oneDigest(kind), opts) {}

DigestPipeline::~DigestPipeline() {
  if (!threaded_) return;
  {
    // Set under mu_ so that a helper between testing its condition and going to sleep cannot miss
    // the wake-up.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  workCv_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

template <typename Pred>
void DigestPipeline::waitForSpace(std::unique_lock<std::mutex>& lock, Pred ready) {
  callerWaiting_ = true;
  spaceCv_.wait(lock, ready);
  callerWaiting_ = false;
}

std::uint64_t DigestPipeline::slowestDone() const {
  return *std::min_element(done_.begin(), done_.end());
}

std::span<char> DigestPipeline::acquire() {
  if (!threaded_) return {bufs_[0].get(), opts_.bufferSize};
  // With 8 buffers and submitted_ at 10, the next block takes buffer 2, which held block 2. Every
  // hasher must have done 3 blocks: 3 + 8 > 10.
  std::unique_lock lock(mu_);
  // The next block's buffer is free once every hasher is past the block it held.
  waitForSpace(lock, [&] { return slowestDone() + bufs_.size() > submitted_; });
  return {bufs_[submitted_ % bufs_.size()].get(), opts_.bufferSize};
}

void DigestPipeline::submit(size_t n) {
  if (!threaded_) {
    for (auto& h : hashers_) h->update(bufs_[0].get(), n);
    inlined_ += n;
    // The switch falls between blocks, when every hasher has taken all inlined bytes, so the
    // helpers carry on the stream in order.
    if (inlined_ >= opts_.inlineBytes) startHelpers();
    return;
  }
  {
    std::lock_guard lock(mu_);
    sizes_[submitted_ % bufs_.size()] = n;
    ++submitted_;
  }
  workCv_.notify_all();
}

std::vector<std::string> DigestPipeline::finishAll() {
  if (threaded_) {
    std::unique_lock lock(mu_);
    waitForSpace(lock, [&] { return slowestDone() == submitted_; });
  }
  std::vector<std::string> out;
  out.reserve(hashers_.size());
  for (auto& h : hashers_) out.push_back(h->finish());
  return out;
}

void DigestPipeline::startHelpers() {
  while (bufs_.size() < opts_.buffers) {
    bufs_.push_back(std::make_unique_for_overwrite<char[]>(opts_.bufferSize));
  }
  // Both vectors need their full size before the first thread starts, because helpers index them
  // at once.
  sizes_.assign(bufs_.size(), 0);
  done_.assign(hashers_.size(), 0);
  threaded_ = true;
  for (size_t i = 0; i < hashers_.size(); ++i) {
    helpers_.emplace_back([this, i] { helperLoop(i); });
  }
}

void DigestPipeline::helperLoop(size_t hasher) {
  std::unique_lock lock(mu_);
  for (;;) {
    workCv_.wait(lock, [&] { return stop_ || done_[hasher] < submitted_; });
    if (stop_) return;
    const size_t index = done_[hasher] % bufs_.size();
    const size_t size = sizes_[index];
    lock.unlock();
    // Only this thread touches its hasher while the helpers run; the buffer is not
    // handed out again (so untouched by the caller) until every hasher is past it.
    hashers_[hasher]->update(bufs_[index].get(), size);
    lock.lock();
    // Only the slowest hasher's progress frees a buffer or ends the stream.
    const bool wasSlowest = done_[hasher] == slowestDone();
    // Counted only after update() returns, so finishAll() can use the hashers without the lock
    // once the counts match.
    ++done_[hasher];
    if (callerWaiting_ && wasSlowest) spaceCv_.notify_one();
  }
}

}  // namespace quarlo::util
