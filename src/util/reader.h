// Body input: the one interface through which request bodies reach storage.
// Implemented by the HTTP body, the aws-chunked decoder and in-memory sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quarlo::util {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes. Returns the count (> 0), 0 at the end of the input,
  // or the error that stopped it. Errors pass through callers unchanged, so their
  // identity survives. REQUIRES: buf is not empty.
  [[nodiscard]] virtual Result<size_t> read(std::span<char> buf) = 0;
};

// Implemented by a Reader that can copy the rest of its input into a file descriptor
// itself, faster than through read() (in the kernel, for files). A copy loop that
// needs no look at the bytes uses it instead of read(). Returns the bytes written.
class WriterTo {
 public:
  virtual ~WriterTo() = default;
  [[nodiscard]] virtual Result<std::uint64_t> writeTo(int fd) = 0;
};

// A Reader over a byte string held elsewhere; REQUIRES: the bytes outlive the reader.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  Result<size_t> read(std::span<char> buf) override;

 private:
  std::string_view data_;
};

// Reads everything up to `limit` bytes. Fails with the reader's error; if more than
// `limit` bytes are available, the result holds limit + 1 bytes so callers can tell.
[[nodiscard]] Result<std::string> readAll(Reader& r, size_t limit);

}  // namespace quarlo::util
