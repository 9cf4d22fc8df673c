// Cryptographically secure random bytes (OpenSSL's RAND_bytes). Thread-safe.
#pragma once

#include <string>

namespace quarlo::util {

// `n` random bytes. Aborts the process if the system source fails: nothing that
// needs secure randomness can go on safely without it.
std::string randomBytes(size_t n);
// `n` random bytes as 2n lower-case hex characters.
std::string randomHex(size_t n);

}  // namespace quarlo::util
