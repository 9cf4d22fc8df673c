// Test fixture pieces: a temp directory, and a ConnectionServer on a loopback port with a small
// handler whose routes exercise the layer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "http/connection_server.h"
#include "http/router.h"
#include "util/query.h"
#include "util/reader.h"

namespace quarlo::http::testing {

// Owns a fresh directory for one test: the constructor creates it and the destructor deletes it
// with all its contents, so files made through file() need no cleanup of their own.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarlo-http-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Polls `cond` every 5 ms for up to 60 s (generous on a loaded machine).
template <class F>
bool eventually(F cond) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Shared with the handler: what tests control and observe.
struct HandlerState {
  // A plain string without a lock, so set it before sending the request that reads it.
  std::string filePath;  // served by GET /file
  std::atomic<bool> slowEntered{false};
  std::atomic<bool> slowRelease{false};
  // Counts /slow requests whose reply could not be written or flushed.
  std::atomic<int> slowWriteFailed{0};
};

inline std::shared_ptr<Router> makeTestRouter(std::shared_ptr<HandlerState> st) {
  auto r = std::make_shared<Router>();
  // Aborts when the router refuses a route, so a bad table stops the run at once.
  auto add = [&](const char* m, const char* p, HandlerFunc::Fn fn) {
    if (!r->handleFunc(m, p, std::move(fn))) std::abort();
  };
  add("GET", "/hello", [](ResponseWriter& w, Request&) { (void)w.write("hello world"); });
  // Sets no Content-Length, which leaves the framing of these 60000 bytes to the server; a
  // different letter per block shows lost or reordered data.
  add("GET", "/stream", [](ResponseWriter& w, Request&) {
    for (char c : {'x', 'y', 'z'}) (void)w.write(std::string(20000, c));
  });
  add("PUT", "/echo", [](ResponseWriter& w, Request& r) {
    // At most 64 MiB is read; a read error is answered with 400 and its message as the body.
    auto body = util::readAll(r.body(), 64 << 20);
    if (!body) {
      w.writeHeader(400);
      (void)w.write(body.error().message());
      return;
    }
    w.header().set("Content-Length", std::to_string(body->size()));
    (void)w.write(*body);
  });
  // Never touches the request body, so the server is left with unread input.
  auto ignore = [](ResponseWriter& w, Request&) { (void)w.write("ignored"); };
  add("PUT", "/ignore", ignore);
  add("POST", "/ignore", ignore);
  add("GET", "/file", [st](ResponseWriter& w, Request& r) {
    int fd = ::open(st->filePath.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
    auto q = util::Query::parse(r.rawQuery);
    uint64_t off = q.has("off") ? std::stoull(q.get("off")) : 0;
    // Without len the rest of the file is sent: 100 bytes with off=30 give 70. A given len is not
    // checked against the size.
    uint64_t len = q.has("len") ? std::stoull(q.get("len")) : size - off;
    if (!q.has("chunked")) w.header().set("Content-Length", std::to_string(len));
    auto sent = w.sendFile(fd, off, len);
    ::close(fd);
    (void)sent;
  });
  add("GET", "/info", [](ResponseWriter& w, Request& r) {
    (void)w.write(r.method + "|" + r.rawPath + "|" + r.path + "|" + r.rawQuery + "|" + r.host +
                  "|" + std::to_string(r.version) + "|" + (r.tls ? "tls" : "plain") + "|" +
                  (r.remoteAddr.starts_with("127.0.0.1:") ? "remote-ok" : r.remoteAddr));
  });
  add("GET", "/slow", [st](ResponseWriter& w, Request&) {
    // Tells the test that the handler is running; the loop below then holds this thread until the
    // test sets slowRelease.
    st->slowEntered = true;
    while (!st->slowRelease) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!w.write("done") || !w.flush()) st->slowWriteFailed++;
  });
  add("GET", "/nocontent", [](ResponseWriter& w, Request&) {
    // Deliberate conflict: a 204 response has no body, yet a length of 5 is declared.
    w.header().set("Content-Length", "5");
    w.writeHeader(204);
  });
  add("GET", "/throw", [](ResponseWriter&, Request&) -> void { throw std::runtime_error("boom"); });
  return r;
}

// A started ConnectionServer on 127.0.0.1 with the test router.
struct TestServer {
  explicit TestServer(ConnectionServerOptions o = {}, CertificateSource tls = {})
      : state(std::make_shared<HandlerState>()) {
    // A thread count of 0 is replaced by 4.
    o.threads = o.threads ? o.threads : 4;
    server = std::make_unique<ConnectionServer>(makeTestRouter(state), o);
    // Port 0 lets the system choose a free port, and listen() returns the one it got.
    auto p = server->listen("127.0.0.1:0", std::move(tls));
    if (!p) throw std::runtime_error(p.error().message());
    port = *p;
    if (!server->start()) throw std::runtime_error("start");
  }
  std::shared_ptr<HandlerState> state;
  std::unique_ptr<ConnectionServer> server;
  uint16_t port = 0;
};

}  // namespace quarlo::http::testing
