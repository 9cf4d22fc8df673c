#include "util/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "util/hex.h"

namespace quarlo::util {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("quarlo: secure random source failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string randomHex(size_t n) { return hexEncode(randomBytes(n)); }

}  // namespace quarlo::util
