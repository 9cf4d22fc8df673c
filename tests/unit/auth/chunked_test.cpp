// The aws-chunked decoder: the published streaming example, framing edge cases,
// signature chains, trailers, bounds, permanent failures and reads of every size.
#include "auth/chunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "auth/identity.h"
#include "auth/testutil.h"
#include "auth/upload_body.h"
#include "util/digest.h"
#include "util/hex.h"

namespace quarlo::auth {
namespace {

using testing::at;
using testing::keys;
using testing::TestRequest;

constexpr std::string_view kDate = "20130524T000000Z";
constexpr std::string_view kSeed =
    "4f232c4386841ef735655705268965c44a0e4690baa4adea153f7db9fa80a0a9";
constexpr std::string_view kSigned = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD";
constexpr std::string_view kSignedTrailer = "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER";
constexpr std::string_view kUnsignedTrailer = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

Identity streamingIdentity(std::string_view contentSHA256, std::string_view seed = kSeed) {
  Identity id;
  id.AccessKeyID = testing::kKeyID;
  id.ContentSHA256 = contentSHA256;
  id.Signature = seed;
  id.AmzDate = kDate;
  id.Date = "20130524";
  id.Region = "us-east-1";
  id.Service = "s3";
  return id;
}

// The caller of such a request, verified with `secret`.
Caller streamingCaller(std::string_view contentSHA256, std::string_view secret = testing::kSecret) {
  return Caller{streamingIdentity(contentSHA256), std::string(secret), AccessReadWrite};
}

// Signs chunks the way clients do, chained from the seed.
struct ChunkSigner {
  std::string prev{kSeed};
  SigningKey key = deriveSigningKey(testing::kSecret, "20130524", "us-east-1", "s3");

  std::string next(std::string_view data) {
    prev = signatureHex(key, "AWS4-HMAC-SHA256-PAYLOAD\n" + std::string(kDate) +
                                 "\n20130524/us-east-1/s3/aws4_request\n" + prev + "\n" +
                                 std::string(kEmptySHA256) + "\n" + util::sha256Hex(data));
    return prev;
  }
  // "<hex>;chunk-signature=<sig>\r\n<data>\r\n"
  std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + ";chunk-signature=" + next(data) + "\r\n" + std::string(data) +
           "\r\n";
  }
};

// Hands out at most `step` bytes per read (cycling 1..step), then an optional error.
class TrickleReader : public util::Reader {
 public:
  TrickleReader(std::string_view data, size_t step) : data_(data), step_(step) {}
  TrickleReader(std::string_view data, size_t step, const util::Error& failure)
      : data_(data), step_(step), failure_(failure) {}
  util::Result<size_t> read(std::span<char> buf) override {
    if (data_.empty()) {
      if (failure_) return util::Fail(*failure_);
      return 0;
    }
    size_t n = std::min({buf.size(), data_.size(), 1 + (calls_++ % step_)});
    std::memcpy(buf.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }
  size_t remaining() const { return data_.size(); }

 private:
  std::string_view data_;
  size_t step_, calls_ = 0;
  std::optional<util::Error> failure_;
};

struct Decoded {
  std::string data;
  std::optional<util::Error> err;
};

// Reads until the end or a failure with a destination of `destSize` bytes.
Decoded drain(util::Reader& r, size_t destSize) {
  Decoded out;
  std::vector<char> buf(destSize);
  while (true) {
    auto n = r.read(buf);
    if (!n) {
      out.err = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.data.append(buf.data(), *n);
  }
}

Decoded decode(std::string_view contentSHA256, std::string_view body, size_t destSize = 64 * 1024,
               size_t step = 1 << 30) {
  TrickleReader src(body, step);
  auto r = ChunkedBodyReader(streamingCaller(contentSHA256), src);
  return drain(*r, destSize);
}

TEST(ChunkedVector, StreamingExampleEndToEnd) {
  // The seed is the signature of the request itself.
  TestRequest t;
  t.method = "PUT";
  t.path = "/examplebucket/chunkObject.txt";
  t.host = "s3.amazonaws.com";
  t.headers.add("Content-Encoding", "aws-chunked");
  t.headers.add("Content-Length", "66824");
  t.headers.add("x-amz-content-sha256", std::string(kSigned));
  t.headers.add("x-amz-date", std::string(kDate));
  t.headers.add("x-amz-decoded-content-length", "66560");
  t.headers.add("x-amz-storage-class", "REDUCED_REDUNDANCY");
  t.headers.add(
      "Authorization",
      "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
      "SignedHeaders=content-encoding;content-length;host;x-amz-content-sha256;x-amz-date;"
      "x-amz-decoded-content-length;x-amz-storage-class,Signature=" +
          std::string(kSeed));
  auto id = Verify(t.view(), keys(), at(kDate));
  ASSERT_TRUE(id) << id.error().message();

  const std::string body =
      "10000;chunk-signature=ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648\r\n" +
      std::string(65536, 'a') +
      "\r\n400;chunk-signature="
      "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497\r\n" +
      std::string(1024, 'a') +
      "\r\n0;chunk-signature="
      "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9\r\n\r\n";
  ASSERT_EQ(body.size(), 66824u);
  for (size_t dest : {size_t(1) << 20, size_t(65536), size_t(4096), size_t(1000), size_t(7)}) {
    util::StringReader src(body);
    auto r = ChunkedBodyReader(Caller{*id, std::string(testing::kSecret), AccessReadWrite}, src);
    Decoded d = drain(*r, dest);
    EXPECT_FALSE(d.err) << dest << ": " << d.err->message();
    EXPECT_EQ(d.data, std::string(66560, 'a')) << dest;
  }
  // Our test signer reproduces the published chain.
  ChunkSigner s;
  EXPECT_EQ(s.next(std::string(65536, 'a')),
            "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648");
  EXPECT_EQ(s.next(std::string(1024, 'a')),
            "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497");
  EXPECT_EQ(s.next(""), "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9");
}

TEST(ChunkedFraming, UnsignedCases) {
  const std::string ten = "0123456789";
  const std::string big = std::string(70000, 'x');
  struct Case {
    std::string name, body, want;
    std::optional<util::Error> sentinel;
    std::string text;  // expected failure text, when not a sentinel
  } cases[] = {
      {"upper-case size", "A\r\n" + ten + "\r\n0\r\n\r\n", ten, {}, ""},
      {"lower-case size", "a\r\n" + ten + "\r\n0\r\n\r\n", ten, {}, ""},
      {"size with spaces", " a \r\n" + ten + "\r\n0\r\n\r\n", ten, {}, ""},
      {"plus sign", "+a\r\n" + ten + "\r\n0\r\n\r\n", ten, {}, ""},
      {"line feed alone", "5\nhello\r\n0\n\r\n", "hello", {}, ""},
      {"closing bytes unexamined", "5\r\nhelloXY0\r\n\r\n", "hello", {}, ""},
      {"no closing bytes after final", "5\r\nhello\r\n0\r\n", "hello", {}, ""},
      {"one closing byte after final", "5\r\nhello\r\n0\r\n\r", "hello", {}, ""},
      {"signatures ignored", "5;x=y;chunk-signature=bad\r\nhello\r\n0\r\n\r\n", "hello", {}, ""},
      {"trailer skipped",
       "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:AAAAAA==\r\nx-amz-trailer-signature:"
       "abc\r\n\r\nJUNK",
       "hello",
       {},
       ""},
      {"trailer to the end", "5\r\nhello\r\n0\r\nx-amz-checksum-crc32:AAAAAA==\n", "hello", {}, ""},
      {"many chunks",
       "3\r\nabc\r\n1\r\nd\r\n11170\r\n" + big + "\r\n0\r\n\r\n",
       "abcd" + big,
       {},
       ""},
      {"hex prefix",
       "0x10\r\n" + ten + "\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"0x10\": invalid syntax"},
      {"not hex",
       "zz;chunk-signature=1\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"zz\": invalid syntax"},
      {"empty size", "\r\n", "", {}, "aws-chunked: malformed chunk size \"\": invalid syntax"},
      {"control bytes quoted",
       "\x01\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"\\x01\": invalid syntax"},
      {"negative",
       "-1\r\nx\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"-1\": negative size"},
      {"out of range",
       "8000000000000000\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"8000000000000000\": value out of range"},
      {"above 16 MiB",
       "1000001\r\n",
       "",
       {},
       "aws-chunked: malformed chunk size \"1000001\": size above the 16 MiB limit"},
      {"failure after data",
       "5\r\nhello\r\nzz\r\n",
       "hello",
       {},
       "aws-chunked: malformed chunk size \"zz\": invalid syntax"},
      {"empty body", "", "", ErrUnexpectedEOF, ""},
      {"end after complete chunk", "5\r\nhello\r\n", "hello", ErrUnexpectedEOF, ""},
      {"end inside line", "5\r\nhello\r\n0", "hello", ErrUnexpectedEOF, ""},
      {"end inside data", "5\r\nhel", "", ErrUnexpectedEOF, ""},
      {"end before closing bytes", "5\r\nhello", "", ErrUnexpectedEOF, ""},
      {"end inside closing bytes", "5\r\nhello\r", "", ErrUnexpectedEOF, ""},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(1) << 30, size_t(3)}) {
      for (size_t dest : {size_t(64) * 1024, size_t(3)}) {
        Decoded d = decode(kUnsignedTrailer, c.body, dest, step);
        const std::string where =
            c.name + " step " + std::to_string(step) + " dest " + std::to_string(dest);
        EXPECT_EQ(d.data, c.want) << where;
        if (!c.sentinel && c.text.empty()) {
          EXPECT_FALSE(d.err) << where << ": " << d.err->message();
        } else if (!d.err) {
          ADD_FAILURE() << where << ": no failure";
        } else if (c.sentinel) {
          EXPECT_TRUE(d.err->Is(*c.sentinel)) << where << ": " << d.err->message();
        } else {
          EXPECT_EQ(d.err->message(), c.text) << where;
        }
      }
    }
  }
}

TEST(ChunkedFraming, LineAndChunkBounds) {
  // A line of exactly 4096 bytes (terminator included) passes; one more byte fails.
  auto lineOf = [](size_t total) {
    std::string line = "5;pad=";
    line += std::string(total - line.size() - 2, 'p');
    return line + "\r\n";
  };
  ASSERT_EQ(lineOf(4096).size(), 4096u);
  Decoded ok = decode(kUnsignedTrailer, lineOf(4096) + "hello\r\n0\r\n\r\n");
  EXPECT_FALSE(ok.err);
  EXPECT_EQ(ok.data, "hello");
  Decoded tooLong = decode(kUnsignedTrailer, lineOf(4097) + "hello\r\n0\r\n\r\n");
  ASSERT_TRUE(tooLong.err);
  EXPECT_TRUE(tooLong.err->message().starts_with("aws-chunked: malformed chunk size \"5;pad=ppp"));
  EXPECT_TRUE(tooLong.err->message().ends_with(": chunk line longer than 4096 bytes"));
  // A line that never ends is refused after 4096 bytes, not buffered without bound.
  const std::string ones(1 << 20, '1');
  TrickleReader endless(ones, 1 << 30);
  auto r = ChunkedBodyReader(streamingCaller(kUnsignedTrailer, ""), endless);
  EXPECT_TRUE(drain(*r, 100).err);
  EXPECT_GT(endless.remaining(), (1u << 20) - 3 * 4096);

  const std::string max(16 << 20, 'm');  // exactly the largest chunk
  Decoded largest = decode(kUnsignedTrailer, "1000000\r\n" + max + "\r\n0\r\n\r\n", 1 << 20);
  EXPECT_FALSE(largest.err);
  EXPECT_EQ(largest.data.size(), max.size());
}

TEST(ChunkedSigned, ChainAndFailures) {
  ChunkSigner s;
  const std::string hello = s.chunk("hello"), world = s.chunk(" world"), final = s.chunk("");
  const std::string badFinal = "0;chunk-signature=" + std::string(64, '0') + "\r\n\r\n";
  ChunkSigner other;
  other.prev = std::string(64, 'f');  // a chain started from another seed
  struct Case {
    std::string name, body, want;
    bool fails;
  } cases[] = {
      {"valid", hello + world + final, "hello world", false},
      {"wrong final signature", hello + world + badFinal, "hello world", true},
      {"missing final", hello + world, "hello world", true},
      {"chunks swapped", world + hello + final, "", true},
      {"other seed", other.chunk("hello") + other.chunk(""), "", true},
      {"no signature", "5\r\nhello\r\n0\r\n\r\n", "", true},
      {"upper-case signature",
       [&] {
         std::string h = hello;
         std::transform(h.begin() + 2, h.begin() + 82, h.begin() + 2, ::toupper);
         return h;
       }(),
       "", true},
      {"extension after signature",
       [&] {
         std::string h = hello;
         return h.insert(h.find("\r\n"), ";x=1");
       }() +
           world + final,
       "hello world", false},
      {"data changed",
       [&] {
         std::string h = hello;
         h[h.find("hello")] = 'j';
         return h;
       }() +
           world + final,
       "", true},
  };
  for (const auto& c : cases) {
    for (std::string_view mode : {kSigned, kSignedTrailer}) {
      Decoded d = decode(mode, c.body, 4, 5);
      EXPECT_EQ(d.data, c.want) << c.name;
      EXPECT_EQ(d.err.has_value(), c.fails) << c.name;
      if (c.fails && d.err && c.name != "missing final") {
        EXPECT_TRUE(d.err->Is(ErrChunkSignatureMismatch)) << c.name << ": " << d.err->message();
        EXPECT_EQ(d.err->message(), "chunk signature does not match");
      }
    }
  }
}

TEST(ChunkedSigned, TrailerFormSkipsTrailerSignature) {
  ChunkSigner s;
  const std::string first = s.chunk("abc");
  const std::string body = first + s.chunk("").substr(0, 82) +
                           "\r\nx-amz-checksum-crc32c:sOO8/Q==\r\n"
                           "x-amz-trailer-signature:" +
                           std::string(64, '1') + "\r\n\r\n";
  Decoded d = decode(kSignedTrailer, body);
  EXPECT_FALSE(d.err) << d.err->message();
  EXPECT_EQ(d.data, "abc");
}

TEST(ChunkedReader, FailureIsPermanentAndBodyErrorsPassThrough) {
  ChunkSigner s;
  const std::string body =
      s.chunk("hello") + "5;chunk-signature=" + std::string(64, '0') + "\r\nworld\r\n";
  util::StringReader src(body);
  auto r = ChunkedBodyReader(streamingCaller(kSigned), src);
  char buf[16];
  ASSERT_EQ(r->read(buf).value(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r->read(buf).error().Is(ErrChunkSignatureMismatch));

  const util::Error reset = util::Error::Sentinel("connection reset");
  const std::string full = ChunkSigner().chunk("hello");  // 91 bytes
  for (size_t cut : {size_t(2), size_t(40), size_t(88), size_t(90), size_t(91)}) {
    TrickleReader failing(std::string_view(full).substr(0, cut), 7, reset);
    auto fr = ChunkedBodyReader(streamingCaller(kSigned), failing);
    Decoded d = drain(*fr, 64);
    ASSERT_TRUE(d.err) << cut;
    EXPECT_TRUE(d.err->Is(reset)) << cut << ": " << d.err->message();
    EXPECT_EQ(d.data, cut == full.size() ? "hello" : "") << cut;
  }
}

TEST(ChunkedReader, ReadsAsManyChunksAsFit) {
  // Storage gets blocks of its buffer's size, not of the client's chunk size; a chunk
  // larger than what is left of the destination waits for the next read.
  struct Case {
    std::vector<size_t> chunks;
    size_t dest;
    std::vector<size_t> reads;  // what each read returns, up to the end
  } cases[] = {
      {{1024, 1024, 1024, 1024}, 64 * 1024, {4096}},
      {{1024, 1024, 1024, 1024}, 2048, {2048, 2048}},
      {{100, 100, 300}, 250, {200, 250, 50}},
      {{300, 10, 10}, 250, {250, 50, 20}},
      {{5, 5}, 8, {5, 5}},
  };
  for (const auto& c : cases) {
    std::string body, want;
    for (size_t n : c.chunks) {
      const std::string data(n, static_cast<char>('a' + body.size() % 26));
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      body += size + data + "\r\n";
      want += data;
    }
    body += "0\r\n\r\n";
    util::StringReader src(body);
    auto r = ChunkedBodyReader(streamingCaller(kUnsignedTrailer), src);
    std::vector<char> buf(c.dest);
    std::vector<size_t> reads;
    std::string got;
    for (auto n = r->read(buf); n && *n > 0; n = r->read(buf)) {
      reads.push_back(*n);
      got.append(buf.data(), *n);
    }
    EXPECT_EQ(reads, c.reads) << c.chunks.size() << " chunks, dest " << c.dest;
    EXPECT_EQ(got, want);
  }
}

TEST(ChunkedBodyReader, OtherContentHashesPassTheBodyThrough) {
  const std::string looksChunked = "5\r\nhello\r\n0\r\n\r\n";
  for (std::string_view sha :
       {std::string_view(""), std::string_view("UNSIGNED-PAYLOAD"), std::string_view(kEmptySHA256),
        std::string_view("streaming-aws4-hmac-sha256-payload"),
        std::string_view("STREAMING-AWS4-ECDSA-P256-SHA256-PAYLOAD")}) {
    Decoded d = decode(sha, looksChunked, 3);
    EXPECT_FALSE(d.err) << sha;
    EXPECT_EQ(d.data, looksChunked) << sha;
  }
}

}  // namespace
}  // namespace quarlo::auth
