// A multipart/form-data request body read as a stream: the fields before the file
// part are read into memory (bounded), the file's bytes are handed on as they arrive,
// never held whole. Fields after the file are not read.
//
// Thread-safety: a FormData belongs to the one thread handling its request.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/reader.h"

namespace quarlo::s3api {

// The boundary of a "multipart/form-data; boundary=..." Content-Type (quoted or not);
// nullopt for any other type or a boundary that is empty or longer than 70 characters.
std::optional<std::string> formBoundary(std::string_view contentType);

// What precedes the file.
struct FormHead {
  std::vector<std::pair<std::string, std::string>> fields;  // names and values as sent
  bool hasFile = false;       // a part named "file" follows; read it with the reader
  std::string fileName;       // its filename parameter ("" when none)
  std::string fileType;       // its Content-Type ("" when none)
};

class FormData : public util::Reader {
 public:
  // Fields (names, values and part headers together) beyond this many bytes fail the
  // head with ErrFormTooLarge.
  static constexpr size_t kMaxFieldBytes = 64 * 1024;

  // REQUIRES: `body` outlives this reader.
  FormData(util::Reader& body, std::string boundary);

  // Reads up to the file part (or the end of the form). Failures: ErrFormMalformed,
  // ErrFormTooLarge, or the body's read error.
  [[nodiscard]] util::Result<FormHead> readHead();

  // Interface util::Reader: the file's bytes (after readHead found one); 0 at the file's
  // end. A body that ends before the boundary closing the file fails with
  // ErrFormMalformed, so a cut-off upload is never taken for a whole one.
  [[nodiscard]] util::Result<size_t> read(std::span<char> buf) override;

 private:
  // Reads more of the body into buf_; false at its end.
  [[nodiscard]] util::Result<bool> fill();
  // Position of the delimiter in buf_ at or after pos_, or npos.
  size_t findDelimiter() const;
  // Reads until the delimiter, appending to `out` (at most `limit` bytes), and consumes it.
  [[nodiscard]] util::Status readUntilDelimiter(std::string& out, size_t limit);

  util::Reader& body_;
  const std::string delimiter_;  // CRLF "--" boundary
  std::string buf_;
  size_t pos_ = 0;       // start of the unconsumed bytes in buf_
  size_t readyEnd_ = 0;  // file bytes in [pos_, readyEnd_) are known to be no delimiter
  bool bodyDone_ = false;
  bool fileDone_ = false;
  bool inFile_ = false;
};

extern const util::Error ErrFormMalformed;
extern const util::Error ErrFormTooLarge;

}  // namespace quarlo::s3api
