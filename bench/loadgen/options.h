// Command-line options of quarlo-loadgen: what to send, to where, how hard and how long.
// parseOptions never exits; the caller prints the error or the usage text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace loadgen {

enum class Op { kGet, kPut, kHead, kList };
inline constexpr int kOpCount = 4;
const char* opName(Op op);

// How a PUT body is described to the server (payload.h).
enum class Payload {
  kUnsigned,      // x-amz-content-sha256: UNSIGNED-PAYLOAD
  kSHA256,        // x-amz-content-sha256: the hex SHA-256 of the body
  kCRC32Trailer,  // aws-chunked, STREAMING-UNSIGNED-PAYLOAD-TRAILER, CRC32 in the trailer
};
const char* payloadName(Payload p);

struct WeightedOp {
  Op op;
  unsigned weight;
};

struct Options {
  std::string url;  // base URL of the bucket, path style: http://127.0.0.1:9000/bucket
  std::vector<WeightedOp> mix{{Op::kGet, 1}};

  // Load shape.
  unsigned connections = 64;
  unsigned threads = 1;
  double durationSeconds = 10;  // measured window in duration mode
  double warmupSeconds = 1;     // excluded from every figure in duration mode
  uint64_t requests = 0;        // > 0: count mode, no warm-up
  double timeLimitSeconds = 600;  // hard cap of a count-mode run
  double requestTimeoutSeconds = 300;

  // Objects.
  uint64_t keys = 1000;
  std::string keyPrefix;
  unsigned keyWidth = 6;
  uint64_t keyFanout = 0;  // > 0: keys grouped this many per directory
  bool randomKeys = true;
  uint64_t size = 4096;   // PUT body size; object size for ranged GETs
  uint64_t rangeSize = 0;  // > 0: GETs ask for this many bytes at a random offset

  // Listings.
  std::string listPrefix;
  std::string delimiter;
  unsigned maxKeys = 1000;

  // Signing: signed when an access key is given.
  std::string accessKey;
  std::string secretKey;
  std::string region = "us-east-1";
  Payload payload = Payload::kUnsigned;

  // Multipart upload of one large object per request.
  bool multipart = false;
  std::string multipartKey = "multipart-object";
  uint64_t partSize = 8 << 20;
  unsigned parallelParts = 4;

  bool signedRequests() const { return !accessKey.empty(); }
};

[[nodiscard]] std::expected<Options, std::string> parseOptions(int argc, char** argv);
const char* usageText();

}  // namespace loadgen
