// Object key validation: a key it accepts cleans to a relative path inside the bucket,
// outside its reserved directories, without a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo::storage;
  const std::string_view key(reinterpret_cast<const char*>(data), size);
  const bool refusedForm = refusedKeyForm(key) != nullptr;
  auto clean = validateKey(key);
  if (!clean) return 0;
  if (refusedForm || !isCleanPath(*clean) || clean->find('\0') != std::string::npos) std::abort();
  const std::string_view top = std::string_view(*clean).substr(0, clean->find('/'));
  if (isReservedDir(top)) std::abort();
  (void)parentDir(*clean);
  (void)baseName(*clean);
  (void)isTempName(*clean);
  return 0;
}
