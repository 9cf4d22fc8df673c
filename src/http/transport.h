// Internal: the two byte transports a connection runs over, plain TCP and TLS.
//
// Both offer the same small surface to the connection loop (readSome, writeAll,
// sendFile, handshake; readNow() or waitReadable() before a request) so that one
// templated loop serves both. Every wait happens under the deadline in the
// connection's ConnState; when `rearm` is non-zero, each bit of progress re-arms it as
// the no-progress deadline, `rearm` from then (slow but moving transfers are never
// cut). Errors come back as error_codes; end of stream is
// asio::error::eof. Thread-safety: a transport belongs to one connection coroutine.
#pragma once

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "http/conn_list.h"

namespace quarlo::http::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Yield = asio::yield_context;
using ErrorCode = boost::system::error_code;

inline ErrorCode errnoCode(int e) { return ErrorCode(e, boost::system::system_category()); }

// Error for a file that ends before the length a response promised.
inline ErrorCode shortFileCode() { return errnoCode(ENODATA); }

class PlainTransport {
 public:
  static constexpr bool kTLS = false;
  // Waits for a request without a coroutine (see connection.h): readNow() tells
  // whether there is anything to wait for.
  static constexpr bool kParkable = true;
  PlainTransport(tcp::socket s, ConnState& st) : sock_(std::move(s)), st_(st) {}

  tcp::socket& socket() { return sock_; }
  int fd() { return sock_.native_handle(); }
  std::chrono::nanoseconds rearm{0};

  void handshake(Yield, ErrorCode& ec) { ec = {}; }

  // At least one byte, or 0 with ec set (eof at the end of the stream).
  size_t readSome(char* p, size_t n, Yield y, ErrorCode& ec) {
    for (;;) {
      size_t got = readNow(p, n, ec);
      if (ec != asio::error::would_block) return got;
      ec = {};
      sock_.async_wait(tcp::socket::wait_read, y[ec]);
      if (ec) return 0;
    }
  }

  // As readSome, but never waits: with nothing there yet, 0 and would_block.
  size_t readNow(char* p, size_t n, ErrorCode& ec) {
    for (;;) {
      ssize_t r = ::recv(fd(), p, n, MSG_DONTWAIT);
      if (r > 0) {
        progress();
        return static_cast<size_t>(r);
      }
      if (r == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = errno == EAGAIN || errno == EWOULDBLOCK ? ErrorCode(asio::error::would_block)
                                                   : errnoCode(errno);
      return 0;
    }
  }

  // Writes every byte of iov[0..cnt) (the array is consumed). `more` tells the kernel
  // that more data follows at once (MSG_MORE), so a head and a sendfile body share
  // packets.
  void writeAll(iovec* iov, int cnt, bool more, Yield y, ErrorCode& ec) {
    ec = {};
    while (cnt > 0) {
      if (iov->iov_len == 0) {
        ++iov, --cnt;
        continue;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(cnt);
      ssize_t r = ::sendmsg(fd(), &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = errnoCode(errno);
          return;
        }
        sock_.async_wait(tcp::socket::wait_write, y[ec]);
        if (ec) return;
        continue;
      }
      progress();
      size_t n = static_cast<size_t>(r);
      while (cnt > 0 && n >= iov->iov_len) {
        n -= iov->iov_len;
        ++iov, --cnt;
      }
      if (cnt > 0) {
        iov->iov_base = static_cast<char*>(iov->iov_base) + n;
        iov->iov_len -= n;
      }
    }
  }

  // sendfile(2) from `file` at `offset`; returns the bytes sent (all of `length`
  // unless ec is set).
  uint64_t sendFile(int file, uint64_t offset, uint64_t length, Yield y, ErrorCode& ec) {
    ec = {};
    off_t off = static_cast<off_t>(offset);
    uint64_t sent = 0;
    while (sent < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(length - sent, 1u << 30));
      ssize_t r = ::sendfile(fd(), file, &off, want);
      if (r > 0) {
        sent += static_cast<uint64_t>(r);
        progress();
        continue;
      }
      if (r == 0) {
        ec = shortFileCode();
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = errnoCode(errno);
        break;
      }
      sock_.async_wait(tcp::socket::wait_write, y[ec]);
      if (ec) break;
    }
    return sent;
  }

  // Half-closes the sending side (FIN after the data already queued).
  void shutdownSend() { ::shutdown(fd(), SHUT_WR); }

 private:
  void progress() {
    if (rearm.count() > 0) st_.arm(Deadline::NoProgress, rearm);
  }
  tcp::socket sock_;
  ConnState& st_;
};

class TlsTransport {
 public:
  static constexpr bool kTLS = true;
  static constexpr bool kParkable = false;
  TlsTransport(tcp::socket s, asio::ssl::context& ctx, ConnState& st)
      : stream_(std::move(s), ctx), st_(st) {}

  tcp::socket& socket() { return stream_.next_layer(); }
  int fd() { return stream_.next_layer().native_handle(); }
  std::chrono::nanoseconds rearm{0};

  void handshake(Yield y, ErrorCode& ec) {
    stream_.async_handshake(asio::ssl::stream_base::server, y[ec]);
  }

  size_t readSome(char* p, size_t n, Yield y, ErrorCode& ec) {
    size_t r = stream_.async_read_some(asio::buffer(p, n), y[ec]);
    // A peer that closes without close_notify ends the stream like a TCP FIN: HTTP
    // framing, not the TLS alert, tells whether a message was complete.
    if (ec == asio::ssl::error::stream_truncated) ec = asio::error::eof;
    if (r > 0) {
      ec = {};
      progress();
    }
    return r;
  }

  // The TLS engine may already hold decrypted bytes the socket no longer shows, so
  // there is nothing to wait for here: the next read waits as needed.
  void waitReadable(Yield, ErrorCode& ec) { ec = {}; }

  void writeAll(iovec* iov, int cnt, bool /*more*/, Yield y, ErrorCode& ec) {
    ec = {};
    // Coalesce small pieces so that a head and a small body share one TLS record.
    size_t total = 0;
    for (int i = 0; i < cnt; ++i) total += iov[i].iov_len;
    if (cnt > 1 && total <= kRecord) {
      coalesce_.clear();
      for (int i = 0; i < cnt; ++i)
        coalesce_.append(static_cast<char*>(iov[i].iov_base), iov[i].iov_len);
      write(coalesce_.data(), coalesce_.size(), y, ec);
      return;
    }
    for (int i = 0; i < cnt && !ec; ++i)
      write(static_cast<char*>(iov[i].iov_base), iov[i].iov_len, y, ec);
  }

  // Through a bounded buffer: pread, then encrypt and write.
  uint64_t sendFile(int file, uint64_t offset, uint64_t length, Yield y, ErrorCode& ec) {
    ec = {};
    if (!buf_) buf_ = std::make_unique<char[]>(kFileBuffer);
    uint64_t sent = 0;
    while (sent < length) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(length - sent, kFileBuffer));
      ssize_t r = ::pread(file, buf_.get(), want, static_cast<off_t>(offset + sent));
      if (r < 0) {
        if (errno == EINTR) continue;
        ec = errnoCode(errno);
        break;
      }
      if (r == 0) {
        ec = shortFileCode();
        break;
      }
      write(buf_.get(), static_cast<size_t>(r), y, ec);
      if (ec) break;
      sent += static_cast<uint64_t>(r);
    }
    return sent;
  }

  void shutdownSend() { ::shutdown(fd(), SHUT_WR); }

 private:
  static constexpr size_t kRecord = 16 * 1024;
  static constexpr size_t kFileBuffer = 64 * 1024;

  void write(const char* p, size_t n, Yield y, ErrorCode& ec) {
    while (n > 0) {
      size_t r = stream_.async_write_some(asio::buffer(p, n), y[ec]);
      if (ec) return;
      progress();
      p += r;
      n -= r;
    }
  }
  void progress() {
    if (rearm.count() > 0) st_.arm(Deadline::NoProgress, rearm);
  }

  asio::ssl::stream<tcp::socket> stream_;
  ConnState& st_;
  std::string coalesce_;
  std::unique_ptr<char[]> buf_;
};

}  // namespace quarlo::http::detail
