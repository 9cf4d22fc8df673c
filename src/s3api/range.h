// Byte ranges: the single range a GET serves from a Range header, and the range an
// UploadPartCopy copies from x-amz-copy-source-range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarlo::s3api {

// Both ends inclusive: first <= last < object size.
struct byteRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// The range of `value` ("bytes=F-L", "bytes=F-" or "bytes=-N") within an object of
// `size` bytes, or nullopt when the header is to be ignored and the whole object
// served: another unit, an empty object, several ranges, a first byte at or past the
// end, a suffix of zero, a last byte before the first, or numbers that do not parse
// (optional sign, decimal digits, signed 64-bit). A last byte past the end, missing
// or unparsable means the end of the object; a suffix longer than the object means
// all of it.
std::optional<byteRange> parseRange(std::string_view value, std::int64_t size);

// The range of an x-amz-copy-source-range value: exactly "bytes=F-L", F and L decimal
// digits (signed 64-bit) with F <= L; nullopt otherwise. Whether it lies within the
// source is the caller's to check.
std::optional<byteRange> parseCopySourceRange(std::string_view value);

}  // namespace quarlo::s3api
