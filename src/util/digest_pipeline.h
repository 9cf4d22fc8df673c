// Hashes a stream on a helper thread while the caller goes on with the next block.
//
// An upload's ETag is the MD5 of its body, and MD5 alone can take most of a core.
// With this pipeline the thread that receives and writes the body does not also hash
// it: it fills a free buffer, hands it over, and fills the next one, while a helper
// thread hashes the buffers in the order given. Short streams never start the helper:
// until `inlineBytes` have passed, blocks are hashed on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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
    size_t inlineBytes = 4 << 20;  // hashed on the caller's thread before the helper starts
  };
  DigestPipeline(Digest::Kind kind, Options opts);
  explicit DigestPipeline(Digest::Kind kind) : DigestPipeline(kind, Options{}) {}
  // Stops and joins the helper; blocks still queued are dropped.
  ~DigestPipeline();
  DigestPipeline(const DigestPipeline&) = delete;
  DigestPipeline& operator=(const DigestPipeline&) = delete;

  // A buffer to fill; waits while every buffer is still queued for hashing.
  // REQUIRES: the previous acquire() was followed by submit().
  std::span<char> acquire();
  // Queues the first n bytes of the buffer from the last acquire() for hashing.
  void submit(size_t n);
  // Waits until every submitted byte is hashed and returns the raw digest.
  std::string finish();

 private:
  void startHelper();
  void helperLoop();

  Options opts_;
  Digest digest_;
  std::vector<std::unique_ptr<char[]>> bufs_;
  size_t next_ = 0;        // index of the buffer acquire() hands out
  size_t inlined_ = 0;     // bytes hashed on the caller's thread
  bool threaded_ = false;  // the helper is running

  std::mutex mu_;
  std::condition_variable cv_;
  struct Block {
    size_t index;
    size_t size;
  };
  std::deque<Block> queue_;  // submitted, not yet hashed (front is being hashed)
  bool stop_ = false;
  std::thread helper_;
};

}  // namespace quarlo::util
