// The Range header of a GET against objects of several sizes: any range it yields
// lies inside the object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "s3api/range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  for (std::int64_t objectSize :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{10}, std::int64_t{1} << 40,
        std::numeric_limits<std::int64_t>::max()}) {
    auto r = quarlo::s3api::parseRange(value, objectSize);
    if (r && !(0 <= r->first && r->first <= r->last && r->last < objectSize)) std::abort();
  }
  return 0;
}
