// Micro-benchmarks of request verification: Verify of a header-signed and of a
// presigned GET, and the aws-chunked reader decoding a 64 MiB signed body sent in
// 64 KiB chunks (with raw SHA-256 over the same bytes as the yardstick).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "auth/canonical.h"
#include "auth/errors.h"
#include "auth/upload_body.h"
#include "auth/verify.h"
#include "util/digest.h"
#include "util/query.h"

namespace quarlo::auth {
namespace {

constexpr std::string_view kKeyID = "AKIAIOSFODNN7EXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kDate = "20250101T120000Z";

util::TimePoint signingTime() {
  return util::TimePoint(std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2025),
                                                                           std::chrono::January,
                                                                           std::chrono::day(1)))
                             .time_since_epoch()) +
         std::chrono::hours(12);
}

CredentialLookup lookup() {
  return [](std::string_view id, std::string_view) -> util::Result<std::string> {
    if (id != kKeyID) return util::Fail(ErrSignatureMismatch);
    return std::string(kSecret);
  };
}

struct Request {
  std::string method = "GET", path = "/photos/2025/holiday%20pictures/IMG_0042.jpg", query;
  std::string host = "s3.example.com:9000";
  util::Headers headers;
  RequestView view() const { return RequestView{method, path, query, headers, host}; }
};

const CredentialParts kCredential{std::string(kKeyID), "20250101", "us-east-1", "s3"};

// What boto3 sends for a GetObject.
Request headerSignedGet() {
  Request r;
  r.headers.add("User-Agent", "Boto3/1.26.27 Python/3.11.2 Linux/6.1.0 Botocore/1.29.27");
  r.headers.add("X-Amz-Content-Sha256", std::string(kEmptySHA256));
  r.headers.add("X-Amz-Date", std::string(kDate));
  const std::vector<std::string> names = {"host", "x-amz-content-sha256", "x-amz-date"};
  const std::string sig = requestSignature(
      kSecret, kCredential, kDate,
      buildCanonicalRequest(r.view(), util::Query::parse(r.query), names, kEmptySHA256));
  r.headers.add(
      "Authorization",
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20250101/us-east-1/s3/aws4_request, "
      "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
          sig);
  return r;
}

Request presignedGet() {
  Request r;
  r.headers.add("User-Agent", "curl/7.88.1");
  r.query =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20250101%2F"
      "us-east-1%2Fs3%2Faws4_request&X-Amz-Date=20250101T120000Z&X-Amz-Expires=3600&"
      "X-Amz-SignedHeaders=host";
  const std::string sig =
      requestSignature(kSecret, kCredential, kDate,
                       buildCanonicalRequestPresigned(r.view(), util::Query::parse(r.query),
                                                      std::vector<std::string>{"host"}));
  r.query += "&X-Amz-Signature=" + sig;
  return r;
}

void runVerify(benchmark::State& state, const Request& r) {
  const auto l = lookup();
  const auto now = signingTime();
  for (auto _ : state) {
    auto id = Verify(r.view(), l, now);
    if (!id) state.SkipWithError(id.error().message().c_str());
    benchmark::DoNotOptimize(id);
  }
}

void BM_VerifyHeaderSignedGet(benchmark::State& state) { runVerify(state, headerSignedGet()); }
void BM_VerifyPresignedGet(benchmark::State& state) { runVerify(state, presignedGet()); }
BENCHMARK(BM_VerifyHeaderSignedGet);
BENCHMARK(BM_VerifyPresignedGet);

constexpr size_t kBodySize = 64 << 20;
constexpr size_t kChunkSize = 64 << 10;

struct SignedBody {
  Identity id;
  Caller caller;  // id, verified with kSecret
  std::string wire;
};

const SignedBody& signedBody() {
  static const SignedBody body = [] {
    SignedBody b;
    b.id.AccessKeyID = kKeyID;
    b.id.ContentSHA256 = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
    b.id.Signature = std::string(64, 'a');
    b.id.AmzDate = kDate;
    b.id.Date = "20250101";
    b.id.Region = "us-east-1";
    b.id.Service = "s3";
    const SigningKey key = deriveSigningKey(kSecret, "20250101", "us-east-1", "s3");
    const std::string prefix = "AWS4-HMAC-SHA256-PAYLOAD\n" + std::string(kDate) +
                               "\n20250101/us-east-1/s3/aws4_request\n";
    std::string prev = b.id.Signature;
    std::string data(kChunkSize, 'x');
    b.wire.reserve(kBodySize + kBodySize / kChunkSize * 100 + 100);
    for (size_t off = 0; off <= kBodySize; off += kChunkSize) {
      std::string_view chunk = off < kBodySize ? std::string_view(data) : std::string_view();
      prev = signatureHex(
          key, prefix + prev + "\n" + std::string(kEmptySHA256) + "\n" + util::sha256Hex(chunk));
      char line[32];
      std::snprintf(line, sizeof line, "%zx", chunk.size());
      b.wire += std::string(line) + ";chunk-signature=" + prev + "\r\n";
      b.wire += chunk;
      b.wire += "\r\n";
    }
    b.caller = Caller{b.id, std::string(kSecret), AccessReadWrite};
    return b;
  }();
  return body;
}

// range(0): the destination buffer of each read.
void BM_ChunkedReaderSigned64MiB(benchmark::State& state) {
  const SignedBody& b = signedBody();
  std::vector<char> dest(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    util::StringReader src(b.wire);
    auto r = ChunkedBodyReader(b.caller, src);
    size_t total = 0;
    while (true) {
      auto n = r->read(dest);
      if (!n) {
        state.SkipWithError(n.error().message().c_str());
        break;
      }
      if (*n == 0) break;
      total += *n;
    }
    if (total != kBodySize) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_ChunkedReaderSigned64MiB)->Arg(64 << 10)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

// The floor: one SHA-256 pass over the same bytes in 64 KiB pieces.
void BM_Sha256Only64MiB(benchmark::State& state) {
  const std::string data(kChunkSize, 'x');
  for (auto _ : state) {
    for (size_t off = 0; off < kBodySize; off += kChunkSize) {
      benchmark::DoNotOptimize(util::sha256(data));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_Sha256Only64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarlo::auth

BENCHMARK_MAIN();
