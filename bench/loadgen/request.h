// Pieces every request shares: key names, the in-memory body, the signing setup of a
// connection's easy handle, query strings in the canonical form the signer needs, and the
// classification of a finished transfer.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "options.h"

namespace loadgen {

// Writes key number `index` into `out` (reused, so no allocation once it has grown).
void formatKey(const Options& opts, uint64_t index, std::string& out);

// One block of bytes that PUT bodies of any length repeat, so no body is ever held whole.
class BodyBlock {
 public:
  BodyBlock();
  std::string_view bytes() const { return block_; }

 private:
  std::string block_;
};

// The read side of one PUT body: `length` bytes of the block from offset 0, either as
// they are (readBody) or framed as aws-chunked chunks of `chunkSize` data bytes followed
// by `terminal`, the final chunk and its trailer (readChunkedBody; payload.h sets it up).
struct BodyCursor {
  const BodyBlock* block = nullptr;
  uint64_t length = 0;               // bytes of the object
  uint64_t sent = 0;                 // object bytes handed to curl so far
  uint64_t* countedBytes = nullptr;  // when set, object bytes handed to curl are added
  const bool* counting = nullptr;    // here while this is null or true (framing is not)

  // aws-chunked framing.
  uint64_t chunkSize = 0;
  const std::string* terminal = nullptr;
  uint64_t chunkLeft = 0;  // data bytes of the current chunk still to send
  std::string_view frame;  // framing bytes to send before anything else
  bool ended = false;      // `terminal` is queued or sent
  char sizeLine[32];       // holds `frame` while it is a chunk's size line

  // Rewinds for the next body of `bytes` object bytes.
  void start(uint64_t bytes) {
    length = bytes;
    sent = 0;
    chunkLeft = 0;
    frame = {};
    ended = false;
  }
};
size_t readBody(char* buf, size_t size, size_t nitems, void* cursor);
size_t readChunkedBody(char* buf, size_t size, size_t nitems, void* cursor);

// Options every easy handle of a run carries: signing, timeouts, no Expect: 100-continue.
// `headers` stays owned by the caller and must outlive the handle's transfers.
void configureHandle(CURL* easy, const Options& opts, curl_slist* headers);

// Percent-encoding of a query value or path segment (RFC 3986 unreserved kept).
std::string encodeComponent(std::string_view s);

// "?delimiter=..&list-type=2&max-keys=..&prefix=..": parameters sorted and encoded, as the
// canonical request has them, because curl 7.88 signs the query exactly as given.
std::string listQuery(const Options& opts);

// "" for a success (2xx), else the cause: the HTTP status or "curl N: text".
std::string failureCause(CURLcode result, long status);
inline bool succeeded(CURLcode result, long status) {
  return result == CURLE_OK && status >= 200 && status < 300;
}

}  // namespace loadgen
