// Hashes a stream on helper threads while the caller goes on with the next block.
//
// An upload's ETag is the MD5 of its body, and MD5 alone can take most of a core; a
// client may ask for more (a SHA-256 payload hash, a CRC or SHA checksum). With this
// pipeline the thread that receives and writes the body does none of that: it fills a
// free buffer, hands it over, and fills the next one, while one helper thread per hash
// runs over the buffers in the order given, each beside the others. A buffer is free
// again once every hash has passed it. Short streams never start the helpers: until
// `inlineBytes` have passed, blocks are hashed on the caller's thread.
//
// A pipeline belongs to the one thread that calls acquire/submit/finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "util/digest.h"

namespace quarlo::util {

class DigestPipeline {
 public:
  struct Options {
    size_t buffers = 8;
    size_t bufferSize = 256 << 10;
    size_t inlineBytes = 4 << 20;  // hashed on the caller's thread before the helpers start
  };
  // REQUIRES: at least one hasher.
  DigestPipeline(std::vector<std::unique_ptr<Hasher>> hashers, Options opts);
  DigestPipeline(Digest::Kind kind, Options opts);
  explicit DigestPipeline(Digest::Kind kind) : DigestPipeline(kind, Options{}) {}
  // Stops and joins the helpers; blocks still queued are dropped.
  ~DigestPipeline();
  DigestPipeline(const DigestPipeline&) = delete;
  DigestPipeline& operator=(const DigestPipeline&) = delete;

  // A buffer to fill; waits while every buffer is still queued for hashing.
  // REQUIRES: the previous acquire() was followed by submit().
  std::span<char> acquire();
  // Queues the first n bytes of the buffer from the last acquire() for hashing.
  void submit(size_t n);
  // Waits until every submitted byte is hashed and returns the raw value of every
  // hasher, in the order given.
  std::vector<std::string> finishAll();
  // finishAll()'s first value.
  std::string finish() { return finishAll().front(); }

 private:
  void startHelpers();
  void helperLoop(size_t hasher);
  // Blocks every hasher has passed. REQUIRES: mu_ held.
  std::uint64_t slowestDone() const;
  // The caller's wait on spaceCv_ until `ready()`. REQUIRES: `lock` holds mu_.
  template <typename Pred>
  void waitForSpace(std::unique_lock<std::mutex>& lock, Pred ready);

  Options opts_;
  std::vector<std::unique_ptr<Hasher>> hashers_;
  std::vector<std::unique_ptr<char[]>> bufs_;
  size_t inlined_ = 0;     // bytes hashed on the caller's thread
  bool threaded_ = false;  // the helpers are running

  std::mutex mu_;
  // Each side is woken only by what it waits for: a helper by a new block (or the stop),
  // the caller by the slowest hasher moving on, and only while it waits. Waking every
  // thread at every step cost more than the hashing of a fast checksum.
  std::condition_variable workCv_;   // helpers wait here for blocks
  std::condition_variable spaceCv_;  // the caller waits here for a free buffer or the end
  bool callerWaiting_ = false;
  // Block number k (counted from the helpers' start) sits in buffer k % buffers.
  std::vector<size_t> sizes_;        // size of the block in each buffer
  std::uint64_t submitted_ = 0;      // blocks submitted
  std::vector<std::uint64_t> done_;  // blocks hashed, per hasher
  bool stop_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace quarlo::util
