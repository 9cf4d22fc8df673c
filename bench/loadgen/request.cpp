#include "request.h"

#include <cstring>
#include <fmt/format.h>
#include <random>

namespace loadgen {

void formatKey(const Options& opts, uint64_t index, std::string& out) {
  out.assign(opts.keyPrefix);
  char buf[64];
  auto append = [&](uint64_t n) {
    int len = std::snprintf(buf, sizeof buf, "%0*llu", static_cast<int>(opts.keyWidth),
                            static_cast<unsigned long long>(n));
    out.append(buf, static_cast<size_t>(len));
  };
  if (opts.keyFanout > 0) {
    append(index / opts.keyFanout);
    out += '/';
    append(index % opts.keyFanout);
  } else {
    append(index);
  }
}

BodyBlock::BodyBlock() : block_(1 << 20, '\0') {
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= block_.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(block_.data() + i, &v, 8);
  }
}

namespace {

// Copies the next `n` object bytes of `c` into `buf` and counts them.
void copyObjectBytes(BodyCursor& c, char* buf, size_t n) {
  std::string_view block = c.block->bytes();
  size_t done = 0;
  while (done < n) {
    size_t at = (c.sent + done) % block.size();
    size_t k = std::min(n - done, block.size() - at);
    std::memcpy(buf + done, block.data() + at, k);
    done += k;
  }
  c.sent += n;
  if (c.countedBytes && (!c.counting || *c.counting)) *c.countedBytes += n;
}

}  // namespace

size_t readBody(char* buf, size_t size, size_t nitems, void* cursor) {
  auto* c = static_cast<BodyCursor*>(cursor);
  size_t n = std::min<uint64_t>(size * nitems, c->length - c->sent);
  copyObjectBytes(*c, buf, n);
  return n;
}

size_t readChunkedBody(char* buf, size_t size, size_t nitems, void* cursor) {
  auto* c = static_cast<BodyCursor*>(cursor);
  const size_t room = size * nitems;
  size_t done = 0;
  while (done < room) {
    if (!c->frame.empty()) {
      size_t n = std::min(room - done, c->frame.size());
      std::memcpy(buf + done, c->frame.data(), n);
      c->frame.remove_prefix(n);
      done += n;
    } else if (c->chunkLeft > 0) {
      size_t n = std::min<uint64_t>(room - done, c->chunkLeft);
      copyObjectBytes(*c, buf + done, n);
      c->chunkLeft -= n;
      done += n;
      if (c->chunkLeft == 0) c->frame = "\r\n";
    } else if (c->sent < c->length) {
      c->chunkLeft = std::min(c->chunkSize, c->length - c->sent);
      int len = std::snprintf(c->sizeLine, sizeof c->sizeLine, "%llx\r\n",
                              static_cast<unsigned long long>(c->chunkLeft));
      c->frame = std::string_view(c->sizeLine, static_cast<size_t>(len));
    } else if (!c->ended) {
      c->frame = *c->terminal;
      c->ended = true;
    } else {
      break;
    }
  }
  return done;
}

void configureHandle(CURL* easy, const Options& opts, curl_slist* headers) {
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(opts.requestTimeoutSeconds * 1000));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (opts.signedRequests()) {
    std::string sigv4 = "aws:amz:" + opts.region + ":s3";
    std::string userpwd = opts.accessKey + ":" + opts.secretKey;
    curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, sigv4.c_str());
    curl_easy_setopt(easy, CURLOPT_USERPWD, userpwd.c_str());
  }
}

std::string encodeComponent(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string listQuery(const Options& opts) {
  std::string q = "?";
  if (!opts.delimiter.empty()) q += "delimiter=" + encodeComponent(opts.delimiter) + "&";
  q += "list-type=2&max-keys=" + std::to_string(opts.maxKeys);
  if (!opts.listPrefix.empty()) q += "&prefix=" + encodeComponent(opts.listPrefix);
  return q;
}

std::string failureCause(CURLcode result, long status) {
  if (result != CURLE_OK) return fmt::format("curl {}: {}", static_cast<int>(result),
                                             curl_easy_strerror(result));
  if (status >= 200 && status < 300) return "";
  return std::to_string(status);
}

}  // namespace loadgen
