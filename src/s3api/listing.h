// Helpers of the three object listings (ListObjects, ListObjectsV2,
// ListObjectVersions), whose handlers are members of Server.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarlo::s3api {

// The value of `s` as a decimal integer (optional sign, digits only, signed 64-bit),
// or `fallback` when it is empty or anything else.
std::int64_t parseIntDefault(std::string_view s, std::int64_t fallback);

}  // namespace quarlo::s3api
