#include "util/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/hex.h"

namespace quarlo::util {

namespace {

[[noreturn]] void sourceFailed() {
  std::fputs("quarlo: secure random source failed\n", stderr);
  std::abort();
}

void fill(void* p, size_t n) {
  if (n > 0 && RAND_bytes(static_cast<unsigned char*>(p), static_cast<int>(n)) != 1) sourceFailed();
}

// Every request draws a few random bytes (its ID), and each RAND_bytes call takes a
// process-wide lock inside OpenSSL. Short draws are served from a per-thread block of
// bytes drawn from the same source; bytes handed out are wiped from the block.
class Pool {
 public:
  static constexpr size_t kMaxDraw = 32;

  void take(char* out, size_t n) {
    if (used_ + n > block_.size()) {
      fill(block_.data(), block_.size());
      used_ = 0;
    }
    std::memcpy(out, block_.data() + used_, n);
    OPENSSL_cleanse(block_.data() + used_, n);
    used_ += n;
  }

 private:
  std::array<unsigned char, 4096> block_{};
  size_t used_ = block_.size();  // empty until the first draw
};

}  // namespace

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n <= Pool::kMaxDraw) {
    thread_local Pool pool;
    pool.take(out.data(), n);
  } else {
    fill(out.data(), n);
  }
  return out;
}

std::string randomHex(size_t n) { return hexEncode(randomBytes(n)); }

}  // namespace quarlo::util
