#include "http/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "http/contained.h"
#include "http/head_values.h"
#include "http/wire.h"
#include "util/text.h"

namespace quarlo::http::detail {

namespace bhttp = boost::beast::http;

namespace {

constexpr size_t kSmallBody = 16 * 1024;  // held back so head and a small body leave together
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kBodyReadChunk = 256 * 1024;
constexpr size_t kDrainChunk = 64 * 1024;  // reads of a body discarded after an early answer
constexpr size_t kIdleOutputCapacity = 1024;  // output buffer kept between requests
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 4 << 20;

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// Rejections that end the connection before a handler runs.
struct Rejection {
  int status;
  std::string_view body;
};
constexpr Rejection kBadRequest{400, "400 Bad Request"};
constexpr Rejection kTooLarge{431, "431 Request Header Fields Too Large"};
constexpr Rejection kExpectation{417, "417 Expectation Failed"};
constexpr Rejection kNotImplemented{501, "501 Not Implemented"};

// Holds the no-progress deadline over one body read or response write: armed on
// construction, re-armed by the transport whenever a byte moves, disarmed on
// destruction.
template <class T>
class ProgressDeadline {
 public:
  ProgressDeadline(T& tr, ConnState& st, std::chrono::nanoseconds timeout) : tr_(tr), st_(st) {
    tr_.rearm = timeout;
    st_.arm(Deadline::NoProgress, timeout);
  }
  ~ProgressDeadline() {
    st_.disarm();
    tr_.rearm = {};
  }
  ProgressDeadline(const ProgressDeadline&) = delete;
  ProgressDeadline& operator=(const ProgressDeadline&) = delete;

 private:
  T& tr_;
  ConnState& st_;
};

template <class T>
class Connection {
 public:
  Connection(T& tr, ConnState& st, ConnContext& ctx, std::string remote, Yield y)
      : tr_(tr), st_(st), ctx_(ctx), opts_(ctx.options), remote_(std::move(remote)), y_(y) {}

  // Serves requests in the coroutine of `y` until the connection ends (false) or it
  // waits for its next request with nothing to read and can be parked (true): call
  // run() again, in a new coroutine, once the socket is readable.
  bool run(Yield y);

  // Request body (BodyReader)
  util::Result<size_t> readBody(std::span<char> dst);

  // ResponseWriter
  util::Headers& header() { return ex_.header; }
  void writeHeader(int status);
  util::Result<size_t> write(std::string_view d);
  util::Result<uint64_t> sendFile(int fd, uint64_t offset, uint64_t length);
  util::Status flush();
  int status() const { return ex_.status; }
  uint64_t written() const { return ex_.written; }

 private:
  // All state of one request/response exchange, reset for each request.
  struct Exchange {
    Request req;
    bool keepAlive = true;        // the client allows another request on this connection
    bool expectContinue = false;  // the client waits for "100 Continue" before the body
    bool sentContinue = false;
    std::optional<util::Error> bodyErr;  // a body read failed; the connection must close
    util::Headers header;
    int status = 0;
    bool isHead = false;
    bool headSent = false;
    bool chunked = false;
    bool closeAfter = false;  // close the connection after this response
    bool failed = false;      // the connection broke while writing
    std::optional<util::Error> writeErr;
    int64_t declared = -1;  // Content-Length the handler set, -1 when none
    uint64_t written = 0;   // body bytes accepted
    std::string pend;       // body bytes held before the head is sent
  };

  bool bodyAllowed() const { return !ex_.isHead && ex_.status != 204 && ex_.status != 304; }
  bool bodyDone() const { return parser_->is_done(); }

  // Reads more bytes into the read buffer; an empty buffer is first grown to wantCap.
  // Reads once into the buffer; without `wait`, would_block when nothing is there.
  ErrorCode fill(size_t wantCap = 0, bool wait = true);
  ProgressDeadline<T> progressDeadline() { return {tr_, st_, opts_.bodyTimeout}; }
  enum class Head { Ok, Closed, Malformed, TooLarge };
  Head readHead();
  std::optional<Rejection> buildRequest();
  void reject(const Rejection& r);
  void serve();
  void startBody(bool final);
  void drainForResponse();
  void appendBody(std::string_view d);
  void sendOut(std::string_view extra, bool more);
  void finishResponse();
  void fail(const char* what, const ErrorCode& ec);
  void linger();
  void releaseIdleMemory();

  T& tr_;
  ConnState& st_;
  ConnContext& ctx_;
  const ConnectionServerOptions& opts_;
  std::string remote_;
  Yield y_;

  std::unique_ptr<char[]> rbuf_;
  size_t rcap_ = 0, rpos_ = 0, rend_ = 0;
  std::optional<Parser> parser_;
  size_t scanned_ = 0;    // head bytes (after rpos_) checked for over-long lines
  size_t lineStart_ = 0;  // start of the current head line, relative to rpos_
  Exchange ex_;
  std::string out_;  // wire bytes waiting to be sent
  bool lingerOnClose_ = false;
  bool started_ = false;  // the TLS handshake (if any) is done
  bool first_ = true;     // no request has been read yet
  bool waiting_ = false;  // waiting for a request: memory released, deadline armed
};

template <class T>
class BodyReader final : public util::Reader {
 public:
  explicit BodyReader(Connection<T>& c) : c_(c) {}
  util::Result<size_t> read(std::span<char> buf) override { return c_.readBody(buf); }

 private:
  Connection<T>& c_;
};

template <class T>
class Writer final : public ResponseWriter {
 public:
  explicit Writer(Connection<T>& c) : c_(c) {}
  // Interface ResponseWriter
  util::Headers& header() override { return c_.header(); }
  void writeHeader(int status) override { c_.writeHeader(status); }
  util::Result<size_t> write(std::string_view d) override { return c_.write(d); }
  util::Result<uint64_t> sendFile(int fd, uint64_t offset, uint64_t length) override {
    return c_.sendFile(fd, offset, length);
  }
  util::Status flush() override { return c_.flush(); }
  bool headerWritten() const override { return c_.status() != 0; }
  int status() const override { return c_.status(); }
  uint64_t bytesWritten() const override { return c_.written(); }

 private:
  Connection<T>& c_;
};

// Fixes the status and reads the Content-Length the handler declared; an invalid one
// is dropped.
template <class T>
void Connection<T>::writeHeader(int status) {
  if (ex_.status != 0 || status < 200 || status > 999) return;
  ex_.status = status;
  const std::string& cl = ex_.header.get("Content-Length");
  if (cl.empty()) return;
  if (auto declared = parseContentLength(cl)) {
    ex_.declared = *declared;
  } else {
    ex_.header.del("Content-Length");
  }
}

// Reads once into the buffer (growing it up to the head limit when full).
template <class T>
ErrorCode Connection<T>::fill(size_t wantCap, bool wait) {
  if (rpos_ == rend_) {
    rpos_ = rend_ = 0;
    if (rcap_ < wantCap) {
      rbuf_ = std::make_unique_for_overwrite<char[]>(wantCap);
      rcap_ = wantCap;
    }
  }
  if (rend_ == rcap_) {
    if (rpos_ > 0) {
      std::memmove(rbuf_.get(), rbuf_.get() + rpos_, rend_ - rpos_);
      rend_ -= rpos_;
      rpos_ = 0;
    } else {
      size_t cap = rcap_ ? rcap_ * 2 : kReadChunk;
      size_t limit = opts_.maxHeaderBytes + kReadChunk;
      if (cap > limit) cap = limit;
      if (cap <= rcap_) return bhttp::error::header_limit;
      auto nb = std::make_unique_for_overwrite<char[]>(cap);
      if (rend_) std::memcpy(nb.get(), rbuf_.get(), rend_);
      rbuf_ = std::move(nb);
      rcap_ = cap;
    }
  }
  ErrorCode ec;
  size_t n;
  if constexpr (T::kParkable) {
    n = wait ? tr_.readSome(rbuf_.get() + rend_, rcap_ - rend_, y_, ec)
             : tr_.readNow(rbuf_.get() + rend_, rcap_ - rend_, ec);
  } else {
    n = tr_.readSome(rbuf_.get() + rend_, rcap_ - rend_, y_, ec);
  }
  rend_ += n;
  return ec;
}

// The parser stores each field in 16-bit offsets and throws beyond them; a head line
// that long is refused as too large before it reaches the parser.
constexpr size_t kMaxHeadLine = 65000;

template <class T>
typename Connection<T>::Head Connection<T>::readHead() {
  scanned_ = lineStart_ = 0;
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(opts_.maxHeaderBytes));
  parser_->body_limit(boost::none);
  for (;;) {
    if (rend_ > rpos_) {
      for (const char* p = rbuf_.get() + rpos_; scanned_ < rend_ - rpos_; ++scanned_) {
        if (p[scanned_] == '\n') {
          lineStart_ = scanned_ + 1;
        } else if (scanned_ - lineStart_ > kMaxHeadLine) {
          return Head::TooLarge;
        }
      }
      ErrorCode ec;
      size_t n = parser_->put(asio::buffer(rbuf_.get() + rpos_, rend_ - rpos_), ec);
      rpos_ += n;
      scanned_ -= std::min(scanned_, n);
      lineStart_ -= std::min(lineStart_, n);
      if (ec == bhttp::error::header_limit) return Head::TooLarge;
      if (ec && ec != bhttp::error::need_more) return Head::Malformed;
      if (parser_->is_header_done()) return Head::Ok;
      if (!ec && n > 0) continue;
    }
    ErrorCode ec = fill();
    if (ec == bhttp::error::header_limit) return Head::TooLarge;
    if (ec) return rend_ > rpos_ || parser_->got_some() ? Head::Malformed : Head::Closed;
  }
}

template <class T>
std::optional<Rejection> Connection<T>::buildRequest() {
  auto& m = parser_->get();
  Request& r = ex_.req;
  unsigned v = m.version();
  r.version = v >= 11 ? 11 : 10;  // the parser accepts HTTP/1.x only
  r.method = std::string(m.method_string());
  r.target = std::string(m.target());
  r.remoteAddr = remote_;
  r.tls = T::kTLS;
  int hosts = 0;
  std::vector<std::string_view> lengths, codings;
  for (const auto& f : m) {
    if (f.name() == bhttp::field::host) ++hosts;
    if (f.name() == bhttp::field::content_length) lengths.push_back(f.value());
    if (f.name() == bhttp::field::transfer_encoding) codings.push_back(f.value());
    r.headers.add(std::string(f.name_string()), std::string(f.value()));
  }
  if (hosts > 1 || (hosts == 0 && r.version >= 11)) return kBadRequest;
  // The body is framed by our own reading of the fields; the parser must agree with
  // it, or a request could end where we do not expect it to.
  auto framing = requestFraming(lengths, codings, r.version);
  if (!framing) return framing.error() == FramingFault::Unsupported ? kNotImplemented : kBadRequest;
  switch (framing->kind) {
    case BodyFraming::Kind::None:
      if (parser_->chunked() || parser_->content_length()) return kBadRequest;
      r.contentLength = 0;
      r.lengthMissing = true;
      break;
    case BodyFraming::Kind::Length:
      if (parser_->chunked() || parser_->content_length() != static_cast<uint64_t>(framing->length))
        return kBadRequest;
      r.contentLength = framing->length;
      break;
    case BodyFraming::Kind::Chunked:
      if (!parser_->chunked()) return kBadRequest;
      r.contentLength = -1;
      break;
  }
  r.host = r.headers.get("Host");

  std::optional<RequestTarget> target = parseRequestTarget(r.target);
  if (!target) return kBadRequest;
  if (!target->authority.empty()) r.host = std::move(target->authority);
  r.rawPath = std::move(target->rawPath);
  r.rawQuery = std::move(target->rawQuery);
  r.path = std::move(target->path);

  ex_.keepAlive = m.keep_alive();
  ex_.isHead = r.method == "HEAD";
  const std::string& expect = r.headers.get("Expect");
  if (!expect.empty()) {
    if (!util::equalFold(expect, "100-continue")) return kExpectation;
    ex_.expectContinue = r.version >= 11;
  }
  return std::nullopt;
}

// A reply the layer writes itself before closing the connection.
template <class T>
void Connection<T>::reject(const Rejection& rj) {
  util::Headers h;
  h.add("Content-Type", "text/plain; charset=utf-8");
  HeadFraming f;
  f.contentLength = static_cast<int64_t>(rj.body.size());
  f.close = true;
  out_.clear();
  appendHead(out_, rj.status, h, f);
  sendOut(rj.body, false);
  lingerOnClose_ = true;
}

template <class T>
util::Result<size_t> Connection<T>::readBody(std::span<char> dst) {
  if (ex_.bodyErr) return util::Fail(*ex_.bodyErr);
  if (!parser_ || bodyDone() || dst.empty()) return 0;
  if (ex_.expectContinue && !ex_.sentContinue && !ex_.headSent) {
    ex_.sentContinue = true;
    static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    iovec iov{const_cast<char*>(kContinue), sizeof kContinue - 1};
    ErrorCode ec;
    {
      auto timed = progressDeadline();
      tr_.writeAll(&iov, 1, false, y_, ec);
    }
    if (ec) {
      ex_.bodyErr = util::Error("writing 100 Continue: " + ec.message());
      ex_.closeAfter = true;
      return util::Fail(*ex_.bodyErr);
    }
  }
  auto& body = parser_->get().body();
  for (;;) {
    if (rend_ > rpos_) {
      body.data = dst.data();
      body.size = dst.size();
      ErrorCode ec;
      size_t n = parser_->put(asio::buffer(rbuf_.get() + rpos_, rend_ - rpos_), ec);
      rpos_ += n;
      size_t got = dst.size() - body.size;
      body.data = nullptr;
      if (ec && ec != bhttp::error::need_more && ec != bhttp::error::need_buffer) {
        ex_.bodyErr = util::Error("malformed request body: " + ec.message());
        ex_.closeAfter = true;
        return util::Fail(*ex_.bodyErr);
      }
      if (got > 0) return got;
      if (bodyDone()) return 0;
      if (n > 0 && ec != bhttp::error::need_more) continue;
    }
    ErrorCode ec;
    {
      auto timed = progressDeadline();
      // A reader that asks for much at once (an upload being spooled) gets large
      // socket reads: fewer system calls and larger writes behind them.
      ec = fill(std::min(dst.size(), kBodyReadChunk));
    }
    if (ec) {
      ex_.bodyErr =
          util::Error(ec == asio::error::eof ? std::string("unexpected EOF reading request body")
                                             : "reading request body: " + ec.message());
      ex_.closeAfter = true;
      return util::Fail(*ex_.bodyErr);
    }
  }
}

template <class T>
void Connection<T>::fail(const char* what, const ErrorCode& ec) {
  ex_.failed = true;
  ex_.closeAfter = true;
  if (!ex_.writeErr) ex_.writeErr = util::Error(std::string(what) + ": " + ec.message());
}

template <class T>
void Connection<T>::sendOut(std::string_view extra, bool more) {
  if (ex_.failed) return;
  iovec iov[2] = {{out_.data(), out_.size()}, {const_cast<char*>(extra.data()), extra.size()}};
  ErrorCode ec;
  {
    auto timed = progressDeadline();
    tr_.writeAll(iov, 2, more, y_, ec);
  }
  out_.clear();
  if (ec) fail("writing response", ec);
}

// Before the head goes out, an unread request body is read and discarded, so that the
// connection stays in step for the next request, within bounds: a client can make us
// read only so much for nothing. A client still waiting for "100 Continue" is asked
// for its body only when that is small; for a larger one, not asking and closing
// costs both sides less than moving it. A reverse proxy in between (HAProxy, nginx)
// keeps the client's connection open and takes what follows for the declared body;
// if the client, answered early, skipped it, the proxy would read its next request as
// that body and the connection would hang. When the body stays unread, the answer is
// therefore close-delimited on plain connections (see startBody): a proxy cannot keep
// the client's connection after a response whose end is the close, and closes it too.
template <class T>
void Connection<T>::drainForResponse() {
  if (ex_.closeAfter || bodyDone()) return;
  if (ex_.bodyErr) {
    ex_.closeAfter = true;
    return;
  }
  bool asking = ex_.expectContinue && !ex_.sentContinue;
  size_t bound = asking ? opts_.maxAskedDrainBytes : opts_.maxDrainBytes;
  auto remaining = parser_->content_length_remaining();
  size_t buffered = rend_ - rpos_;
  if (remaining && *remaining > bound + buffered) {
    ex_.closeAfter = true;
    return;
  }
  auto scratch = std::make_unique_for_overwrite<char[]>(kDrainChunk);
  auto until = std::chrono::steady_clock::now() + opts_.maxDrainTime;
  size_t total = 0;
  while (total <= bound + buffered && std::chrono::steady_clock::now() < until) {
    auto n = readBody({scratch.get(), kDrainChunk});
    if (!n) break;
    if (*n == 0) return;
    total += *n;
  }
  ex_.closeAfter = true;
}

template <class T>
void Connection<T>::startBody(bool final) {
  if (ex_.status == 0) ex_.status = 200;
  drainForResponse();
  if (!ex_.keepAlive || ctx_.conns.draining() || hasToken(ex_.header.get("Connection"), "close")) {
    ex_.closeAfter = true;
  }
  HeadFraming f;
  if (ex_.status == 204) {
    // no body, no framing
  } else if (ex_.status == 304 || ex_.isHead) {
    f.contentLength = ex_.declared;
    if (ex_.isHead && f.contentLength < 0 && final && ex_.written > 0) {
      f.contentLength = static_cast<int64_t>(ex_.written);
    }
  } else if (!T::kTLS && !bodyDone()) {
    // The request body stays unread: the body of this answer ends with the connection.
    // Not over TLS, where the stream would end without a close_notify alert, which
    // clients take for a truncated answer.
  } else if (ex_.declared >= 0) {
    f.contentLength = ex_.declared;
  } else if (final) {
    f.contentLength = static_cast<int64_t>(ex_.pend.size());
  } else if (ex_.req.version >= 11) {
    f.chunked = true;
  } else {
    ex_.closeAfter = true;  // HTTP/1.0: the body ends when the connection does
  }
  f.close = ex_.closeAfter;
  f.keepAlive10 = ex_.req.version == 10 && !f.close;
  if (ex_.expectContinue && !ex_.sentContinue && bodyDone()) {
    // An empty body asked for "100 Continue" (botocore does so for empty files). Send
    // it ahead of the reply, as S3 does: botocore reads an early final reply as the
    // status of the next response on this connection as well, and then hangs.
    out_ += "HTTP/1.1 100 Continue\r\n\r\n";
    ex_.sentContinue = true;
  }
  appendHead(out_, ex_.status, ex_.header, f);
  ex_.headSent = true;
  ex_.chunked = f.chunked;
  if (!ex_.pend.empty()) {
    std::string pend = std::move(ex_.pend);
    ex_.pend.clear();
    appendBody(pend);
  }
}

template <class T>
void Connection<T>::appendBody(std::string_view d) {
  if (d.empty()) return;
  if (ex_.chunked) appendChunkSize(out_, d.size());
  if (out_.size() + d.size() <= kSmallBody) {
    out_.append(d);
    if (ex_.chunked) out_ += "\r\n";
    return;
  }
  sendOut(d, false);
  if (ex_.chunked) out_ = "\r\n";
}

template <class T>
util::Result<size_t> Connection<T>::write(std::string_view d) {
  writeHeader(200);
  if (ex_.failed) return util::Fail(*ex_.writeErr);
  if (ex_.declared >= 0 && ex_.written + d.size() > static_cast<uint64_t>(ex_.declared)) {
    return util::Fail(util::Error("http: wrote more than the declared Content-Length"));
  }
  ex_.written += d.size();
  if (!bodyAllowed()) return d.size();
  if (!ex_.headSent) {
    if (ex_.pend.size() + d.size() <= kSmallBody) {
      ex_.pend.append(d);
      return d.size();
    }
    startBody(false);
  }
  appendBody(d);
  if (ex_.failed) return util::Fail(*ex_.writeErr);
  return d.size();
}

template <class T>
util::Result<uint64_t> Connection<T>::sendFile(int fd, uint64_t offset, uint64_t length) {
  writeHeader(200);
  if (ex_.failed) return util::Fail(*ex_.writeErr);
  if (ex_.declared >= 0 && ex_.written + length > static_cast<uint64_t>(ex_.declared)) {
    return util::Fail(util::Error("http: wrote more than the declared Content-Length"));
  }
  if (!bodyAllowed()) {
    ex_.written += length;
    return length;
  }
  if (!ex_.headSent) startBody(false);
  if (length == 0 || ex_.failed) {
    if (ex_.failed) return util::Fail(*ex_.writeErr);
    return 0;
  }
  if (ex_.chunked) appendChunkSize(out_, length);
  sendOut({}, true);
  if (ex_.failed) return util::Fail(*ex_.writeErr);
  ErrorCode ec;
  uint64_t sent;
  {
    auto timed = progressDeadline();
    sent = tr_.sendFile(fd, offset, length, y_, ec);
  }
  ex_.written += sent;
  if (ec) {
    // The response can no longer be completed as framed: the connection closes.
    fail("sendfile", ec);
    if (ec == shortFileCode())
      ex_.writeErr = util::Error("sendfile: file ended before the requested length");
    return util::Fail(*ex_.writeErr);
  }
  if (ex_.chunked) out_ = "\r\n";
  return sent;
}

template <class T>
util::Status Connection<T>::flush() {
  writeHeader(200);
  if (!ex_.headSent) startBody(false);
  if (!out_.empty()) sendOut({}, false);
  if (ex_.failed) return util::Fail(*ex_.writeErr);
  return {};
}

template <class T>
void Connection<T>::finishResponse() {
  if (!ex_.headSent) startBody(true);
  if (ex_.failed) return;
  if (ex_.chunked) out_ += "0\r\n\r\n";
  if (!out_.empty()) sendOut({}, false);
  if (bodyAllowed() && ex_.declared >= 0 && ex_.written < static_cast<uint64_t>(ex_.declared)) {
    ex_.closeAfter = true;  // the client is still waiting for bytes that will not come
  }
}

template <class T>
void Connection<T>::serve() {
  Writer<T> w(*this);
  BodyReader<T> body(*this);
  ex_.req.setBody(body);
  if (auto panic = runContained([&] { ctx_.handler.serveHTTP(w, ex_.req); })) {
    std::fprintf(stderr, "http: panic serving %s: %s\n", remote_.c_str(), panic->c_str());
    ex_.closeAfter = true;
    if (!ex_.headSent) {
      ex_.header.clear();
      ex_.status = 0;
      ex_.pend.clear();
      ex_.declared = -1;
      ex_.written = 0;
      ex_.header.set("Content-Type", "text/plain; charset=utf-8");
      writeHeader(500);
      (void)write("Internal Server Error\n");
    }
  }
  // The handler's Content-Length is read once the head is about to go out.
  finishResponse();
}

template <class T>
void Connection<T>::linger() {
  // Closing while the client may still be sending would make the kernel answer with
  // a reset that can destroy the response in flight: send FIN first and read what is
  // still coming, briefly.
  tr_.shutdownSend();
  st_.arm(Deadline::Linger, kLinger);
  char scratch[8192];
  size_t total = 0;
  ErrorCode ec;
  while (total < kLingerBytes) {
    size_t n = tr_.readSome(scratch, sizeof scratch, y_, ec);
    if (ec) break;
    total += n;
  }
  st_.disarm();
}

// A keep-alive connection may wait a long time for its next request; while it waits
// it holds no read buffer, parser or request state, so that thousands of idle
// connections cost little more than their sockets and coroutine stacks.
template <class T>
void Connection<T>::releaseIdleMemory() {
  // A parkable connection reads into its buffer once more before it parks (see run).
  if (!T::kParkable || rcap_ > kReadChunk) {
    rbuf_.reset();
    rcap_ = 0;
  }
  rpos_ = rend_ = 0;
  parser_.reset();
  ex_ = Exchange();
  if (out_.capacity() > kIdleOutputCapacity) std::string().swap(out_);
}

template <class T>
bool Connection<T>::run(Yield y) {
  y_ = y;
  ErrorCode ec;
  if (!started_) {
    started_ = true;
    st_.arm(Deadline::Header, opts_.headerTimeout);
    tr_.handshake(y_, ec);
    if (ec) {
      std::fprintf(stderr, "http: TLS handshake error from %s: %s\n", remote_.c_str(),
                   ec.message().c_str());
      return false;
    }
  }
  for (;;) {
    // While draining, a request the client already began is still served; a fresh
    // connection waits for its first one under the drain's grace (see
    // ConnectionList::drain).
    if (!first_) {
      st_.phase.store(ConnPhase::Idle);
      if (ctx_.conns.draining() && rpos_ == rend_ && !bytesWaiting(st_.fd)) break;
    }
    if (rpos_ == rend_) {
      if (!waiting_) {
        if (!first_) st_.arm(Deadline::Idle, opts_.idleTimeout);
        releaseIdleMemory();
        waiting_ = true;
      }
      if constexpr (T::kParkable) {
        // The read itself, not the wake-up, decides: the reactor may report readiness
        // that is not there (an event meant for an earlier socket on the same
        // descriptor slot), and a wrong guess would take an idle connection for a busy
        // one. Busy before the bytes leave the socket, so that the drain never takes a
        // request being read for silence.
        const ConnPhase before = st_.phase.load();
        st_.phase.store(ConnPhase::Active);
        ec = fill(0, false);
        if (ec == asio::error::would_block) {
          st_.phase.store(before);
          rbuf_.reset();
          rcap_ = 0;
          // A drain that began while this connection looked busy passed it by.
          if (before == ConnPhase::Idle && ctx_.conns.draining()) break;
          return true;
        }
      } else {
        tr_.waitReadable(y_, ec);
        if (!ec) ec = fill();
      }
      waiting_ = false;
      if (ec) break;  // closed by the client, or idle too long
    }
    st_.phase.store(ConnPhase::Active);
    if (!first_) st_.arm(Deadline::Header, opts_.headerTimeout);
    first_ = false;

    ex_ = Exchange();
    Head h = readHead();
    st_.disarm();
    if (h == Head::Closed) break;
    if (h != Head::Ok) {
      reject(h == Head::TooLarge ? kTooLarge : kBadRequest);
      break;
    }
    if (auto rj = buildRequest()) {
      reject(*rj);
      break;
    }
    serve();
    if (ex_.failed) break;
    if (ex_.closeAfter || !bodyDone()) {
      lingerOnClose_ = !bodyDone() || rend_ > rpos_;
      break;
    }
  }
  st_.disarm();
  if (lingerOnClose_) linger();
  return false;
}

}  // namespace

std::string formatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

namespace {

// One connection and everything it keeps while parked. Members end in reverse order:
// the registration before the transport closes the socket.
template <class T>
struct Session {
  template <class... TransportArgs>
  Session(AcceptedConn& conn, ConnContext& ctx, Yield y, TransportArgs&... args)
      : tr(std::move(conn.socket), args..., conn.reg.state()),
        reg(std::move(conn.reg)),
        conn(tr, reg.state(), ctx, remoteOf(tr), y),
        ctx(ctx) {}

  static std::string remoteOf(T& tr) {
    ErrorCode ec;
    auto ep = tr.socket().remote_endpoint(ec);
    return ec ? std::string("unknown") : formatEndpoint(ep);
  }

  T tr;
  RegisteredConn reg;
  Connection<T> conn;
  ConnContext& ctx;
};

// Serves in the coroutine of `y`; a parked session waits for readability without a
// coroutine (the completion handler owns it) and resumes in a new one. Nothing
// touches the session after the wait is started: the handler may already run on
// another thread.
template <class T>
void serveSession(std::unique_ptr<Session<T>> s, Yield y) {
  if (!s->conn.run(y)) return;
  // asio::spawn suspends a coroutine that never did once more on its way out, with a
  // post through the shared queue that often wakes another pool thread; a busy
  // connection's coroutine rarely suspends. An inline dispatch suspends it for free.
  asio::dispatch(y);
  tcp::socket& sock = s->tr.socket();
  sock.async_wait(tcp::socket::wait_read, [s = std::move(s)](const ErrorCode&) mutable {
    // A failed wait (the socket shut down) resumes too: the connection's own read
    // reports it and ends the connection.
    ConnContext& ctx = s->ctx;
    spawnCoroutine(ctx, [s = std::move(s)](Yield y) mutable { serveSession(std::move(s), y); });
  });
}

}  // namespace

void servePlain(AcceptedConn conn, ConnContext& ctx, Yield y) {
  ErrorCode ec;
  conn.socket.non_blocking(true, ec);
  serveSession(std::make_unique<Session<PlainTransport>>(conn, ctx, y), y);
}

void serveTLS(AcceptedConn conn, asio::ssl::context& tls, ConnContext& ctx, Yield y) {
  ErrorCode ec;
  conn.socket.non_blocking(true, ec);
  serveSession(std::make_unique<Session<TlsTransport>>(conn, ctx, y, tls), y);
}

}  // namespace quarlo::http::detail
