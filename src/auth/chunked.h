// The aws-chunked decoder: reads a streaming upload body, yields the decoded object
// bytes and (in the signed forms) verifies each chunk signature, chained from the
// request signature. Storage only ever sees decoded bytes.
//
// Wire format: "<hex size>[;ext...]\r\n" <size bytes> "\r\n", repeated; the final
// chunk has size 0 and may be followed by trailer lines ("name:value") up to an empty
// line. The trailer fields are kept for the caller (a checksum the client computed
// while sending); the trailer signature of the signed form is not checked.
// Bounds: a chunk line of more than 4096 bytes, a negative size and a size above
// 16 MiB fail as a malformed chunk size.
//
// A reader belongs to one thread and is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "auth/canonical.h"
#include "util/error.h"
#include "util/reader.h"

namespace quarlo::auth {

inline constexpr size_t kMaxChunkLine = 4096;
inline constexpr std::int64_t kMaxChunkSize = 16 << 20;
// Trailer fields kept beyond this many are dropped.
inline constexpr size_t kMaxTrailerFields = 16;

struct ChunkedReaderConfig {
  bool Verify = false;           // whether chunk signatures are verified
  std::string SeedSignature;     // the request signature: previous signature of chunk 1
  util::Sha256Sum SigningKey{};  // deriveSigningKey of the secret and the scope
  std::string Scope;             // "<date>/<region>/<service>/aws4_request"
  std::string AmzDate;           // the request date string as sent
};

class chunkedReader final : public util::Reader {
 public:
  // REQUIRES: `body` outlives the reader.
  chunkedReader(util::Reader& body, ChunkedReaderConfig cfg);

  // util::Reader
  // Decoded bytes, of as many chunks as fit in `dest`; 0 after the final chunk (and its
  // trailer). The first failure is permanent: bytes decoded before it are delivered,
  // then every call returns it:
  // ErrChunkSignatureMismatch, "aws-chunked: malformed chunk size %q: <reason>",
  // ErrUnexpectedEOF when the body ends before the final chunk, or the body's own
  // error. Data of a chunk that failed is never delivered.
  [[nodiscard]] util::Result<size_t> read(std::span<char> dest) override;

  // The trailer fields read after the final chunk: lower-case names and values with
  // surrounding white space removed, in arrival order. Complete once read() returned 0.
  const std::vector<std::pair<std::string, std::string>>& trailers() const { return trailers_; }

 private:
  // Decodes one chunk. When it fits, the data goes straight into `dest` and its size
  // is returned (already delivered); otherwise it lands in `chunk_` and 0 is returned.
  size_t readChunk(std::span<char> dest);
  bool verifyChunk(std::string_view data, std::string_view signature);
  // Reads trailer lines up to an empty one, the end or a failure of the body, keeping
  // the fields.
  void drainTrailer();

  // Buffered access to the body.
  [[nodiscard]] util::Result<bool> fillBuffer();  // false at the end of the body
  // Consumes the body through the next '\n', handing each buffered piece to `sink`
  // (bool(std::string_view)). false: `sink` refused a piece, which stays unread.
  // Fails with ErrUnexpectedEOF at the end of the body, or with the body's error.
  template <typename Sink>
  [[nodiscard]] util::Result<bool> consumeLine(Sink&& sink);
  // Reads through the next '\n' into `line` (at most kMaxChunkLine bytes). true: a
  // whole line; false: the line is longer than the bound.
  [[nodiscard]] util::Result<bool> readLine(std::string& line);
  // Skips through the next '\n'; true if the line held nothing but "\r"/"\n".
  [[nodiscard]] util::Result<bool> skipLine();
  // Reads exactly n bytes; ErrUnexpectedEOF when the body ends first.
  [[nodiscard]] util::Status readFull(char* dst, size_t n);

  util::Reader& body_;
  ChunkedReaderConfig cfg_;
  std::string prevSig_;
  std::string stringToSign_;  // reused: fixed prefix + per-chunk lines
  size_t stsPrefixLen_ = 0;

  char br_[kMaxChunkLine];  // read buffer of the body
  size_t brPos_ = 0, brEnd_ = 0;

  std::unique_ptr<char[]> chunk_;  // decoded bytes not yet handed to the caller
  size_t chunkCap_ = 0, bufPos_ = 0, bufEnd_ = 0;
  size_t lastChunkSize_ = 0;  // data bytes of the latest chunk line read
  std::string line_;
  bool done_ = false;
  std::optional<util::Error> err_;
  std::vector<std::pair<std::string, std::string>> trailers_;
};

}  // namespace quarlo::auth
