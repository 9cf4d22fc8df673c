// The aws-chunked decoder over an upload body that arrives in pieces of any size.
// The first byte of the input picks the mode (bit 0: verify chunk signatures), the
// size of the body's pieces and the size of the caller's reads; the rest is the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "auth/chunked.h"
#include "util/reader.h"

namespace {

// A body that hands out at most `piece` bytes per read, as a socket may.
class pieceReader final : public quarlo::util::Reader {
 public:
  pieceReader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}

  quarlo::util::Result<size_t> read(std::span<char> buf) override {
    const size_t n = std::min({buf.size(), piece_, data_.size()});
    std::copy_n(data_.data(), n, buf.data());
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarlo;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t piece = 1 + (mode >> 1 & 0x7) * 97;
  const size_t readSize = 1 + (mode >> 4) * 611;

  pieceReader source(body, piece);
  auth::ChunkedReaderConfig cfg{(mode & 1) != 0,
                                std::string(64, '0'),
                                {},
                                "20130524/us-east-1/s3/aws4_request",
                                "20130524T000000Z"};
  auth::chunkedReader reader(source, std::move(cfg));
  std::vector<char> buf(readSize);
  size_t total = 0;
  for (int calls = 0; calls < 1 << 20; ++calls) {
    auto n = reader.read(buf);
    if (!n || *n == 0) break;
    if (*n > buf.size()) std::abort();
    total += *n;
  }
  // Decoding never yields more than the body held.
  if (total > body.size()) std::abort();
  return 0;
}
