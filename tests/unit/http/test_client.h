// Test helpers: a blocking loopback client that speaks raw HTTP/1.1 (plain or TLS) and
// parses responses, so tests see exactly the bytes the server sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "util/text.h"

namespace quarlo::http::testing {

struct Response {
  int status = 0;
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class Client {
 public:
  // Connects to 127.0.0.1:port; reads time out after 60 s so a broken server fails
  // the test instead of hanging it.
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
  }
  ~Client() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // TLS handshake with the given protocol range; returns false (with the OpenSSL
  // reason in `error`) when it fails. Certificates are not verified: tests look at
  // them with peerCommonName().
  bool startTLS(int minVersion = TLS1_2_VERSION, int maxVersion = 0, std::string* error = nullptr) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (minVersion < TLS1_2_VERSION) {
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    }
    SSL_CTX_set_min_proto_version(ctx_, minVersion);
    if (maxVersion) SSL_CTX_set_max_proto_version(ctx_, maxVersion);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    ERR_clear_error();
    if (SSL_connect(ssl_) != 1) {
      unsigned long e = ERR_peek_last_error();
      lastTlsReason_ = ERR_GET_REASON(e);
      if (error) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        *error = buf;
      }
      ERR_clear_error();
      return false;
    }
    return true;
  }
  int lastTlsReason() const { return lastTlsReason_; }

  std::string peerCommonName() {
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) return "";
    char buf[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    X509_free(cert);
    return buf;
  }

  void send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ssl_ ? SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off))
                       : ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads one response. `head` = the request was HEAD (no body follows).
  Response read(bool head = false) {
    Response r;
    std::string line = readLine();
    r.statusLine = line;
    if (line.size() < 12) throw std::runtime_error("bad status line: " + line);
    r.status = std::stoi(line.substr(9, 3));
    for (;;) {
      line = readLine();
      if (line.empty()) break;
      size_t c = line.find(':');
      std::string name = util::toLowerASCII(line.substr(0, c));
      r.headers[name] = std::string(util::trimSpace(line.substr(c + 1)));
    }
    if (head || r.status == 204 || r.status == 304 || r.status / 100 == 1) return r;
    if (r.has("content-length")) {
      r.body = readN(std::stoull(r.get("content-length")));
    } else if (util::equalFold(r.get("transfer-encoding"), "chunked")) {
      for (;;) {
        size_t n = std::stoul(readLine(), nullptr, 16);
        if (n == 0) {
          while (!readLine().empty()) {
          }
          break;
        }
        r.body += readN(n);
        readLine();
      }
    } else {
      r.body = readToEOF();
    }
    return r;
  }

  // True when the server closed the connection (after whatever is still buffered);
  // false when data arrives or nothing happens within the read timeout.
  bool closedByServer() {
    if (!buf_.empty()) return false;
    char c;
    errno = 0;
    ssize_t n = rawRead(&c, 1);
    if (n > 0) return false;
    if (ssl_) return n == 0 || errno != EAGAIN;
    return n == 0 || errno == ECONNRESET;
  }

  std::string readN(size_t n) {
    while (buf_.size() < n) {
      if (!more()) throw std::runtime_error("connection closed early");
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

  std::string readToEOF() {
    while (more()) {
    }
    std::string out;
    out.swap(buf_);
    return out;
  }

  int fd() const { return fd_; }

 private:
  std::string readLine() {
    for (;;) {
      size_t p = buf_.find("\r\n");
      if (p != std::string::npos) {
        std::string line = buf_.substr(0, p);
        buf_.erase(0, p + 2);
        return line;
      }
      if (!more()) throw std::runtime_error("connection closed before end of line");
    }
  }
  bool more() {
    char tmp[65536];
    ssize_t n = rawRead(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  ssize_t rawRead(char* p, size_t n) {
    if (ssl_) return SSL_read(ssl_, p, static_cast<int>(n));
    return ::recv(fd_, p, n, 0);
  }

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
  int lastTlsReason_ = 0;
};

}  // namespace quarlo::http::testing
