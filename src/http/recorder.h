// ResponseRecorder: a ResponseWriter that keeps the response in memory, for tests of
// handlers without sockets.
//
// It records the status (200 when the body was written without writeHeader), the
// header fields as they were when the head was fixed, and the body; sendFile reads the
// file with pread. HEAD, 204 and 304 are not special here: the recorder keeps what the
// handler wrote. Thread-safety: none; one handler at a time.
#pragma once

#include <string>

#include "http/response_writer.h"

namespace quarlo::http {

class ResponseRecorder : public ResponseWriter {
 public:
  // Interface ResponseWriter
  util::Headers& header() override { return header_; }
  void writeHeader(int status) override;
  util::Result<size_t> write(std::string_view data) override;
  util::Result<uint64_t> sendFile(int fd, uint64_t offset, uint64_t length) override;
  util::Status flush() override;
  bool headerWritten() const override { return status_ != 0; }
  int status() const override { return status_; }
  uint64_t bytesWritten() const override { return body_.size(); }

  // The recorded response: the status (0 when nothing was written), the header fields
  // when the head was fixed (the live fields before that), and the body.
  int code() const { return status_; }
  const util::Headers& sentHeader() const { return status_ ? sent_ : header_; }
  const std::string& body() const { return body_; }
  // Number of flush() calls, for handlers that stream.
  int flushes() const { return flushes_; }

 private:
  util::Headers header_;
  util::Headers sent_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
};

}  // namespace quarlo::http
