/*
 * Works out once, before any request, how PUT bodies are described: the extra headers, the length
 * on the wire and, for the CRC32 mode, the closing chunk with its trailer. The hashes run over the
 * same repeated block that the requests send. Afterwards the object is only read, so requests can
 * share it, each with its own BodyCursor.
 */
#include "payload.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

namespace loadgen {
namespace {

// Feeds the `size` bytes a PUT sends (the block repeated) to `update`.
template <typename Update>
void forEachPiece(const BodyBlock& block, uint64_t size, Update&& update) {
  // The block must not be empty, or the loop would never advance. A block of 1000 bytes and a size
  // of 2500 give pieces of 1000, 1000 and 500.
  std::string_view bytes = block.bytes();
  for (uint64_t at = 0; at < size;) {
    size_t n = std::min<uint64_t>(bytes.size(), size - at);
    update(bytes.data(), n);
    at += n;
  }
}

std::string sha256Hex(const BodyBlock& block, uint64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  forEachPiece(block, size, [&](const char* p, size_t n) { EVP_DigestUpdate(ctx, p, n); });
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, sum, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", sum[i]);
  return hex;
}

// The CRC32 of the body, big-endian, in base64 as x-amz-checksum-crc32 carries it.
std::string crc32Base64(const BodyBlock& block, uint64_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  forEachPiece(block, size, [&](const char* p, size_t n) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
  });
  // Shifting fixes the byte order whatever the host's own order is.
  const unsigned char raw[4] = {
      static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
      static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  // Four bytes encode to 8 base64 characters, and EVP_EncodeBlock adds a NUL.
  unsigned char text[9];
  int len = EVP_EncodeBlock(text, raw, sizeof raw);
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(len));
}

// Bytes of the data chunks on the wire: "<hex size>\r\n" <data> "\r\n" each.
uint64_t chunkedDataLength(uint64_t size) {
  uint64_t total = 0;
  for (uint64_t at = 0; at < size; at += kChunkSize) {
    uint64_t n = std::min(kChunkSize, size - at);
    // A chunk of 255 bytes has the size line "ff" and takes 2 + 2 + 255 + 2 = 261 bytes.
    total += fmt::format("{:x}", n).size() + 2 + n + 2;
  }
  return total;
}

}  // namespace

PutPayload::PutPayload(const Options& opts, const BodyBlock& block)
    : opts_(opts), block_(block), wireLength_(opts.size) {
  if (!opts.signedRequests()) return;
  switch (opts.payload) {
    case Payload::kUnsigned:
      headers_.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
      break;
    case Payload::kSHA256:
      headers_.push_back("x-amz-content-sha256: " + sha256Hex(block, opts.size));
      break;
    case Payload::kCRC32Trailer:
      headers_.push_back("x-amz-content-sha256: STREAMING-UNSIGNED-PAYLOAD-TRAILER");
      headers_.push_back("Content-Encoding: aws-chunked");
      headers_.push_back(fmt::format("x-amz-decoded-content-length: {}", opts.size));
      headers_.push_back("x-amz-trailer: x-amz-checksum-crc32");
      terminal_ = "0\r\nx-amz-checksum-crc32:" + crc32Base64(block, opts.size) + "\r\n\r\n";
      // Sent as the upload size, so it must match what the chunked reader produces byte for byte.
      wireLength_ = chunkedDataLength(opts.size) + terminal_.size();
      break;
  }
}

curl_slist* PutPayload::requestHeaders() const {
  // An empty "Expect:" stops curl from sending Expect: 100-continue and waiting for the answer.
  // The caller owns the returned list and frees it.
  curl_slist* h = curl_slist_append(nullptr, "Expect:");
  for (const std::string& line : headers_) h = curl_slist_append(h, line.c_str());
  return h;
}

curl_read_callback PutPayload::reader() const {
  // start() tests terminal_ the same way; the two must agree, or the cursor wouldn't be set up for
  // the reader in use.
  return terminal_.empty() ? readBody : readChunkedBody;
}

void PutPayload::start(BodyCursor& c) const {
  // The cursor keeps pointers into this object and its block, so both must outlive the transfer.
  c.block = &block_;
  c.start(opts_.size);
  if (!terminal_.empty()) {
    c.chunkSize = kChunkSize;
    c.terminal = &terminal_;
  }
}

}  // namespace loadgen
