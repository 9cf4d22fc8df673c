#include "auth/chunked.h"

#include <algorithm>
#include <cstring>

#include "auth/amz_time.h"
#include "auth/errors.h"
#include "util/digest.h"
#include "util/hex.h"
#include "util/number.h"
#include "util/text.h"

namespace quarlo::auth {

namespace {

util::Error malformedSize(std::string_view field, std::string_view reason) {
  return util::Error("aws-chunked: malformed chunk size " + util::quote(field) + ": " +
                     std::string(reason));
}

}  // namespace

chunkedReader::chunkedReader(util::Reader& body, ChunkedReaderConfig cfg)
    : body_(body), cfg_(std::move(cfg)), prevSig_(cfg_.SeedSignature) {
  stringToSign_ = "AWS4-HMAC-SHA256-PAYLOAD\n" + cfg_.AmzDate + "\n" + cfg_.Scope + "\n";
  stsPrefixLen_ = stringToSign_.size();
}

util::Result<size_t> chunkedReader::read(std::span<char> dest) {
  // As many chunks as fit go straight into `dest`, so a body sent in small chunks
  // reaches storage in blocks as large as a plain body's (fewer writes, fewer hand-overs
  // to the hashing threads). Another chunk is tried only while one as large as the last
  // still fits, so uniform chunks are never copied twice.
  size_t filled = 0;
  while (bufPos_ == bufEnd_ && !done_ && !err_ &&
         (filled == 0 || filled + lastChunkSize_ <= dest.size())) {
    const size_t direct = readChunk(dest.subspan(filled));
    if (direct == 0) break;  // buffered in chunk_, the final chunk, or a failure
    filled += direct;
  }
  if (filled > 0) return filled;
  if (bufPos_ < bufEnd_) {
    const size_t n = std::min(dest.size(), bufEnd_ - bufPos_);
    std::memcpy(dest.data(), chunk_.get() + bufPos_, n);
    bufPos_ += n;
    return n;
  }
  if (err_) return util::Fail(*err_);
  return 0;
}

size_t chunkedReader::readChunk(std::span<char> dest) {
  line_.clear();
  auto whole = readLine(line_);
  if (!whole) {
    err_ = whole.error();
    return 0;
  }
  if (!*whole) {
    err_ = malformedSize(line_.substr(0, 64), "chunk line longer than 4096 bytes");
    return 0;
  }
  std::string_view line = line_;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  const size_t semi = line.find(';');
  const std::string_view field = line.substr(0, semi);
  std::optional<std::string_view> signature;
  if (semi != std::string_view::npos) {
    for (std::string_view piece : splitAll(line.substr(semi + 1), ';')) {
      if (piece.starts_with("chunk-signature=")) signature = piece.substr(16);
    }
  }

  auto size = util::parseSignedInt(util::trimUnicodeSpace(field), 16);
  if (!size) {
    err_ = malformedSize(field, size.error().message());
    return 0;
  }
  if (*size < 0) {
    err_ = malformedSize(field, "negative size");
    return 0;
  }
  if (*size > kMaxChunkSize) {
    err_ = malformedSize(field, "size above the 16 MiB limit");
    return 0;
  }
  const auto n = static_cast<size_t>(*size);
  lastChunkSize_ = n;

  char* data = dest.data();
  if (n > dest.size()) {
    if (n > chunkCap_) {
      chunk_ = std::make_unique_for_overwrite<char[]>(n);
      chunkCap_ = n;
    }
    data = chunk_.get();
  }
  if (n > 0) {
    if (auto st = readFull(data, n); !st) {
      err_ = st.error();
      return 0;
    }
  }
  // The two bytes that end a chunk with data are skipped unexamined. After the final
  // chunk comes the trailer, whose empty last line is those two bytes when it has no
  // fields.
  char crlf[2];
  if (n > 0) {
    if (auto st = readFull(crlf, 2); !st) {
      err_ = st.error();
      return 0;
    }
  }

  if (cfg_.Verify) {
    if (!signature || !verifyChunk({data, n}, *signature)) {
      err_ = ErrChunkSignatureMismatch;
      return 0;
    }
    prevSig_ = *signature;
  }
  if (n == 0) {
    done_ = true;
    drainTrailer();
    return 0;
  }
  if (data == dest.data()) return n;
  bufPos_ = 0;
  bufEnd_ = n;
  return 0;
}

bool chunkedReader::verifyChunk(std::string_view data, std::string_view signature) {
  stringToSign_.resize(stsPrefixLen_);
  stringToSign_ += prevSig_;
  stringToSign_.push_back('\n');
  stringToSign_ += kEmptySHA256;
  stringToSign_.push_back('\n');
  util::appendHex(stringToSign_, util::sha256(data));
  return util::constantTimeEqual(signatureHex(cfg_.SigningKey, stringToSign_), signature);
}

void chunkedReader::drainTrailer() {
  // Failures here end the stream normally: the object is complete, and a checksum
  // that did not arrive is the caller's to miss.
  while (true) {
    line_.clear();
    auto whole = readLine(line_);
    if (!whole) return;
    if (!*whole) {
      // Longer than any field worth keeping: skip the rest of it.
      if (auto rest = skipLine(); !rest) return;
      continue;
    }
    std::string_view field = line_;
    while (!field.empty() && (field.back() == '\r' || field.back() == '\n')) field.remove_suffix(1);
    if (field.empty()) return;
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos || trailers_.size() == kMaxTrailerFields) continue;
    trailers_.emplace_back(util::toLowerASCII(util::trimUnicodeSpace(field.substr(0, colon))),
                           std::string(util::trimUnicodeSpace(field.substr(colon + 1))));
  }
}

util::Result<bool> chunkedReader::fillBuffer() {
  // Refills only an empty buffer, so unread bytes are not overwritten; a false result means the
  // body has ended.
  if (brPos_ < brEnd_) return true;
  auto n = body_.read(br_);
  if (!n) return util::Fail(n.error());
  brPos_ = 0;
  brEnd_ = *n;
  return *n > 0;
}

// Passes a line to sink in pieces, one per buffer fill it spans. True means the newline was
// consumed, false that sink refused a piece, which stays unread; a body that ends first is an
// error.
template <typename Sink>
util::Result<bool> chunkedReader::consumeLine(Sink&& sink) {
  while (true) {
    auto more = fillBuffer();
    if (!more) return util::Fail(more.error());
    if (!*more) return util::Fail(ErrUnexpectedEOF);
    const char* start = br_ + brPos_;
    const size_t avail = brEnd_ - brPos_;
    const void* nl = std::memchr(start, '\n', avail);
    const size_t take = nl ? static_cast<const char*>(nl) - start + 1 : avail;
    if (!sink(std::string_view(start, take))) return false;
    brPos_ += take;
    if (nl) return true;
  }
}

util::Result<bool> chunkedReader::readLine(std::string& line) {
  return consumeLine([&line](std::string_view piece) {
    if (line.size() + piece.size() > kMaxChunkLine) {
      // Keeps the start of the line for the error message: with 4000 bytes held, a 200-byte piece
      // adds 96.
      line.append(piece.substr(0, kMaxChunkLine - line.size()));
      return false;
    }
    line.append(piece);
    return true;
  });
}

util::Result<bool> chunkedReader::skipLine() {
  bool blank = true;
  auto whole = consumeLine([&blank](std::string_view piece) {
    // A CR at the end of one piece and the LF at the start of the next still make a blank line.
    blank = blank && piece.find_first_not_of("\r\n") == std::string_view::npos;
    return true;
  });
  if (!whole) return util::Fail(whole.error());
  return blank;
}

util::Status chunkedReader::readFull(char* dst, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (brPos_ < brEnd_) {
      const size_t k = std::min(n - got, brEnd_ - brPos_);
      std::memcpy(dst + got, br_ + brPos_, k);
      brPos_ += k;
      got += k;
      continue;
    }
    // Large remainders go straight into the destination; small ones through the
    // buffer, which then also holds the next chunk line.
    if (n - got < sizeof(br_)) {
      auto more = fillBuffer();
      if (!more) return util::Fail(more.error());
      if (!*more) return util::Fail(ErrUnexpectedEOF);
      continue;
    }
    // The buffer is empty at this point, so reading around it keeps the bytes in order; a short
    // read just goes round again.
    auto r = body_.read({dst + got, n - got});
    if (!r) return util::Fail(r.error());
    if (*r == 0) return util::Fail(ErrUnexpectedEOF);
    got += *r;
  }
  return {};
}

}  // namespace quarlo::auth
