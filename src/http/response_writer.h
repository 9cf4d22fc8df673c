// The response side of one HTTP exchange, as handlers see it.
//
// Set header() fields, then writeHeader(status) (optional: the first write sends 200),
// then write the body with write() and/or sendFile(). The layer adds Date, and
// Content-Length when the handler set none but the whole body is known when the
// handler returns; otherwise the body goes out chunked (or, on HTTP/1.0, until the
// connection closes). HEAD requests and 204/304 responses never carry a body: writes
// are counted but not sent. Header fields changed after the head went out have no
// effect. Header values have CR and LF replaced by spaces; invalid names are dropped.
// Thread-safety: a ResponseWriter belongs to the one thread of control handling the
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/error.h"
#include "util/headers.h"

namespace quarlo::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The response header fields; names keep their spelling.
  virtual util::Headers& header() = 0;
  // Fixes the status code (100-999; interim codes below 200 are ignored, the layer
  // sends 100 Continue itself). Only the first call counts.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes (small writes are buffered). Returns data.size(), or the error
  // that ended the connection, or a failure when the bytes exceed a declared
  // Content-Length.
  [[nodiscard]] virtual util::Result<size_t> write(std::string_view data) = 0;
  // Sends `length` bytes of the open file `fd` from `offset` (the file position is
  // not used or moved): sendfile(2) on plain TCP, a bounded buffer on TLS. Returns the
  // bytes sent; on failure bytesWritten() still counts what left before the error.
  // A short file is a failure.
  [[nodiscard]] virtual util::Result<uint64_t> sendFile(int fd, uint64_t offset,
                                                        uint64_t length) = 0;
  // Sends the head and any buffered body bytes now.
  [[nodiscard]] virtual util::Status flush() = 0;

  // True once writeHeader, write, sendFile or flush fixed the status.
  virtual bool headerWritten() const = 0;
  // The status fixed so far, or 0 when none is.
  virtual int status() const = 0;
  // Body bytes accepted by write() and sent by sendFile() so far.
  virtual uint64_t bytesWritten() const = 0;
};

}  // namespace quarlo::http
