// The server over real loopback sockets: framing, keep-alive, bodies, errors,
// timeouts and shutdown.
#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "test_client.h"
#include "test_server.h"

namespace quarlo::http {
namespace {

using testing::Client;
using testing::TempDir;
using testing::TestServer;

// A std::string and not a literal, so that it can be joined to the literals around it with +.
// HTTP/1.1 requests without a Host line are answered with 400, so well-formed ones need it.
const std::string kHost = "Host: test\r\n";

// Extra must consist of complete header lines, each with its own CRLF, because the final CRLF here
// is the empty line that ends the head.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\n" + kHost + extra + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one gets its own server and handler
  // state.
  TestServer srv;
};

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Client c(srv.port);
  for (int i = 0; i < 3; ++i) {
    c.send(get("/hello"));
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.get("content-length"), "11");  // whole body known when the handler returned
    EXPECT_TRUE(r.has("date"));
    EXPECT_FALSE(r.has("connection"));
  }
}

// Connections that wait for their next request give up their coroutine and come back
// to one when bytes arrive, however many wait at once and in whatever order they come
// back, and a head that then arrives in pieces is still read whole: with one event
// loop, and with the connections dealt among three (20 threads).
class ServerIdle : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Threads, ServerIdle, ::testing::Values(2u, 20u));

TEST_P(ServerIdle, WaitingConnectionsAreServedWhenTheyComeBack) {
  ConnectionServerOptions o;
  o.threads = GetParam();
  TestServer srv(o);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<Client>(srv.port));
    clients.back()->send(get("/hello"));
    ASSERT_EQ(clients.back()->read().body, "hello world");
  }
  for (size_t i = clients.size(); i-- > 0;) {
    clients[i]->send(get("/info?again=" + std::to_string(i)));
    ASSERT_EQ(clients[i]->read().body,
              "GET|/info|/info|again=" + std::to_string(i) + "|test|11|plain|remote-ok");
  }
  EXPECT_EQ(srv.server->connectionCount(), clients.size());
  Client& c = *clients.front();
  c.send("GET /hel");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("lo HTTP/1.1\r\n" + kHost);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("\r\n");
  EXPECT_EQ(c.read().body, "hello world");
  clients.clear();
  EXPECT_TRUE(testing::eventually([&] { return srv.server->connectionCount() == 0; }));
}

TEST_F(ServerTest, RequestFieldsReachTheHandler) {
  Client c(srv.port);
  c.send(get("/info?a=1&b=%20x"));
  // The handler answers with the request's fields joined by bars. The query arrives still escaped,
  // and 11 is the HTTP version.
  EXPECT_EQ(c.read().body, "GET|/info|/info|a=1&b=%20x|test|11|plain|remote-ok");
  // With an absolute target the host comes from the target, so "example.com:81" must appear in
  // place of "other".
  c.send("GET http://example.com:81/info?q HTTP/1.1\r\nHost: other\r\n\r\n");
  EXPECT_EQ(c.read().body, "GET|/info|/info|q|example.com:81|11|plain|remote-ok");
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Client c(srv.port);
  // All three requests go out in one write. The server has to take exactly the 5 body bytes of the
  // PUT; one more or less and the head of the third request would be misread.
  c.send(get("/hello") + "PUT /echo HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\n\r\nabcde" +
         get("/info?third"));
  EXPECT_EQ(c.read().body, "hello world");
  EXPECT_EQ(c.read().body, "abcde");
  EXPECT_EQ(c.read().body, "GET|/info|/info|third|test|11|plain|remote-ok");
}

TEST_F(ServerTest, ChunkedRequestBody) {
  Client c(srv.port);
  // The chunks hold 5, 1 and 5 bytes, which join to the 11 of "hello world". The extension after
  // the second size and the trailer field must be consumed without showing up in the body.
  c.send("PUT /echo HTTP/1.1\r\n" + kHost +
         "Transfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n1;ext=1\r\n \r\n5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello world");
  c.send(get("/hello"));  // the connection is still in step
  EXPECT_EQ(c.read().body, "hello world");
}

TEST_F(ServerTest, StreamedResponseIsChunkedOnHTTP11AndCloseDelimitedOnHTTP10) {
  // Three runs of different letters, 60000 bytes in all, so that a lost or swapped part changes
  // the result.
  std::string want = std::string(20000, 'x') + std::string(20000, 'y') + std::string(20000, 'z');
  {
    Client c(srv.port);
    c.send(get("/stream"));
    auto r = c.read();
    EXPECT_EQ(r.get("transfer-encoding"), "chunked");
    EXPECT_FALSE(r.has("content-length"));
    EXPECT_EQ(r.body, want);
  }
  {
    Client c(srv.port);
    // HTTP/1.0 has no chunked coding, so a body of unknown length can end only with the
    // connection. The client's wish for keep-alive must therefore be turned down.
    c.send("GET /stream HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto r = c.read();
    EXPECT_FALSE(r.has("transfer-encoding"));
    EXPECT_EQ(r.get("connection"), "close");
    EXPECT_EQ(r.body, want);
  }
}

TEST_F(ServerTest, HTTP10ClosesUnlessKeepAliveIsAsked) {
  {
    Client c(srv.port);
    c.send("GET /hello HTTP/1.0\r\n\r\n");
    auto r = c.read();
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.get("connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c(srv.port);
    c.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    // Keep-alive is off by default in HTTP/1.0, so the server has to confirm it in its reply.
    EXPECT_EQ(c.read().get("connection"), "keep-alive");
    c.send("GET /info HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    // The empty fields are the query and the host: HTTP/1.0 requests may come without a Host line.
    EXPECT_EQ(c.read().body, "GET|/info|/info|||10|plain|remote-ok");
  }
}

TEST_F(ServerTest, ConnectionCloseFromClientIsHonoured) {
  Client c(srv.port);
  c.send(get("/hello", "Connection: close\r\n"));
  auto r = c.read();
  EXPECT_EQ(r.body, "hello world");
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, HeadAndNoContentCarryNoBody) {
  Client c(srv.port);
  c.send("HEAD /hello HTTP/1.1\r\n" + kHost + "\r\n");
  // The flag tells the client not to wait for the 11 bytes the header announces, since a reply to
  // HEAD has none.
  auto r = c.read(/*head=*/true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("content-length"), "11");
  c.send("HEAD /stream HTTP/1.1\r\n" + kHost + "\r\n");
  r = c.read(/*head=*/true);
  EXPECT_FALSE(r.has("transfer-encoding"));
  c.send(get("/nocontent"));
  r = c.read();
  EXPECT_EQ(r.status, 204);
  EXPECT_FALSE(r.has("content-length"));
  // Any stray body byte would corrupt this next response.
  c.send(get("/hello"));
  EXPECT_EQ(c.read().body, "hello world");
}

TEST_F(ServerTest, ExpectContinueIsAnsweredOnFirstRead) {
  Client c(srv.port);
  c.send("PUT /echo HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the interim reply has come. A server that waited for the body
  // first would leave both sides waiting.
  auto interim = c.read();
  EXPECT_EQ(interim.status, 100);
  c.send("abcde");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abcde");
}

// A handler that answers without reading: a small body is still asked for and
// discarded, so that the connection (and a proxy's connection to the client) stays in
// step; a large one is not asked for, the answer ends with the connection, and it
// closes.
TEST_F(ServerTest, ExpectContinueWithoutReadDiscardsASmallBodyAndClosesOnALargeOne) {
  {
    Client c(srv.port);
    c.send("PUT /ignore HTTP/1.1\r\n" + kHost + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.read().status, 100);
    c.send("abcde");
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has("connection"));  // kept alive
    c.send(get("/hello"));
    EXPECT_EQ(c.read().body, "hello world");
  }
  Client c(srv.port);
  c.send("PUT /ignore HTTP/1.1\r\n" + kHost +
         "Content-Length: 1073741824\r\nExpect: 100-continue\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 200);  // the final response, no 100 before it
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_FALSE(r.has("content-length"));
  EXPECT_EQ(r.body, "ignored");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, ExpectContinueWithAnEmptyBodyGetsContinueBeforeTheReply) {
  Client c(srv.port);
  // Both targets run on one connection, so a missing or surplus 100 would also shift the replies
  // of the next round.
  for (const char* target : {"/echo", "/ignore"}) {  // whether the handler reads or not
    c.send(std::string("PUT ") + target + " HTTP/1.1\r\n" + kHost +
           "Content-Length: 0\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(c.read().status, 100) << target;
    auto r = c.read();
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_FALSE(r.has("connection")) << target;  // kept alive
  }
  c.send(get("/hello"));
  EXPECT_EQ(c.read().body, "hello world");
}

// An early answer keeps the connection when the rest of the body can be read and
// discarded within the bounds; otherwise the answer is close-delimited (no length, so
// that a proxy in between cannot keep its client's connection waiting for the body)
// and the connection closes.
TEST(UnreadBody, IsDiscardedWithinTheBoundsElseTheAnswerEndsWithTheConnection) {
  ConnectionServerOptions o;
  o.maxDrainBytes = 64 << 10;
  o.maxAskedDrainBytes = 4 << 10;
  o.maxDrainTime = std::chrono::milliseconds(300);
  TestServer srv(o);
  const std::string put = "PUT /ignore HTTP/1.1\r\n" + kHost;
  const std::string expect = "Expect: 100-continue\r\n";
  auto length = [](size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n\r\n"; };
  auto chunked = [](size_t n) {
    char size[20];
    auto end = std::to_chars(size, size + sizeof size, n, 16).ptr;
    return "Transfer-Encoding: chunked\r\n\r\n" + std::string(size, end) + "\r\n" +
           std::string(n, 'a') + "\r\n0\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string head;
    std::string body;   // sent after the head (after a 100 Continue when one comes)
    bool continued;     // a 100 Continue comes first
    bool kept;          // the connection stays open for the next request
    bool slow = false;  // more of the body comes only after maxDrainTime
  } cases[] = {
      {"small body", put + length(10000), std::string(10000, 'a'), false, true},
      {"body at the bound", put + length(64 << 10), std::string(64 << 10, 'a'), false, true},
      {"body beyond the bound", put + length(1 << 20), "", false, false},
      {"chunked body beyond the bound", put + chunked(1 << 20), "", false, false},
      {"chunked body within the bound", put + chunked(30000), "", false, true},
      {"asked for, small", put + expect + length(4000), std::string(4000, 'a'), true, true},
      {"waiting beyond the asked bound", put + expect + length(20000), "", false, false},
      {"body too slow to discard", put + length(30000), std::string(1000, 'a'), false, false, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    Client c(srv.port);
    c.send(tc.head);
    if (tc.continued) {
      EXPECT_EQ(c.read().status, 100);
    }
    if (!tc.body.empty()) c.send(tc.body);
    if (tc.slow) {
      std::this_thread::sleep_for(2 * o.maxDrainTime);
      c.send(std::string(1000, 'a'));
    }
    auto r = c.read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ignored");
    if (tc.kept) {
      EXPECT_EQ(r.get("content-length"), "7");
      EXPECT_FALSE(r.has("connection"));
      c.send(get("/hello"));
      EXPECT_EQ(c.read().body, "hello world");
    } else {
      EXPECT_FALSE(r.has("content-length"));
      EXPECT_EQ(r.get("connection"), "close");
      EXPECT_TRUE(c.closedByServer());
    }
  }
}

// Every malformed request gets one answer and a close. Where the body framing is in
// doubt, a second request hidden where the server might think the body is must never
// be answered.
TEST_F(ServerTest, MalformedRequestsGetAnErrorAndClose) {
  // A complete, valid request. A server that took the body to be empty would find it next on the
  // connection and answer it.
  const std::string hidden = get("/hello");
  // Places the hidden request straight after the head, where the body would begin if the fields
  // were believed.
  auto put = [&](const std::string& fields) {
    return "PUT /echo HTTP/1.1\r\n" + kHost + fields + "\r\n" + hidden;
  };
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},                        // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},  // two Hosts
      {"GET /a%zz HTTP/1.1\r\n" + kHost + "\r\n", 400},       // bad escape
      {"GET /a%2 HTTP/1.1\r\n" + kHost + "\r\n", 400},        // short escape
      {"GET nopath HTTP/1.1\r\n" + kHost + "\r\n", 400},
      {"GET / HTTP/1.1\r\n" + kHost + "Content-Length: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: v\r\n" + kHost + "\r\n", 400},
      {"GET / HTTP/2.0\r\n" + kHost + "\r\n", 400},
      {"PUT /echo HTTP/1.1\r\n" + kHost + "Expect: teapot\r\n\r\n", 417},
      {put("Transfer-Encoding: gzip\r\n"), 400},
      {put("Transfer-Encoding: identity\r\n"), 400},
      {put("Transfer-Encoding: xchunked\r\n"), 400},
      {put("Transfer-Encoding: chunked, gzip\r\n"), 400},
      {put("Transfer-Encoding: \"chunked\"\r\n"), 400},
      {put("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
      {put("Transfer-Encoding: gzip\r\nContent-Length: 0\r\n"), 400},
      {put("Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"), 400},
      {put("Content-Length: 0\r\nContent-Length: 0\r\n"), 400},
      {put("Content-Length: 0, 0\r\n"), 400},
      {put("Content-Length: 0\r\nContent-Length: 5\r\n"), 400},
      {put("Content-Length: 9223372036854775808\r\n"), 400},
      {put("Content-Length: 18446744073709551616\r\n"), 400},
      {put("Content-Length: -1\r\n"), 400},
      {"PUT /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 400},
      {put("Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n", 501},
  };
  for (const auto& tc : cases) {
    // A connection of its own for each row, because each one ends in a close.
    Client c(srv.port);
    c.send(tc.request);
    auto r = c.read();
    EXPECT_EQ(r.status, tc.status) << tc.request;
    EXPECT_EQ(r.get("connection"), "close") << tc.request;
    // The close has to come right after the single error reply, with no second response in
    // between.
    EXPECT_TRUE(c.closedByServer()) << tc.request;
  }
}

TEST_F(ServerTest, MalformedChunkedBodyFailsTheReadAndCloses) {
  Client c(srv.port);
  // "zz" is not a hexadecimal chunk size. The head itself is well-formed, so the handler does run
  // and the fault shows only when it reads the body.
  c.send("PUT /echo HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 400);  // the echo handler reports its read error
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

// Builds count header lines with values of size bytes each. The number in the name keeps the
// fields distinct.
std::string fields(int count, size_t size) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "X-F" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
  return out;
}

// The two limits are tested apart. 22 fields of 50000 bytes make more than 1,100,000, over 1 MiB
// (1,048,576), while each stays under 64 KiB (65,536). A single field of 70000 bytes breaks the
// second limit and is far from the first.
TEST_F(ServerTest, OversizeHeadGets431) {
  struct Case {
    const char* what;
    std::string extra;
  } cases[] = {
      {"block over 1 MiB", fields(22, 50000)},
      {"one field over 64 KiB", fields(1, 70000)},
  };
  for (const auto& tc : cases) {
    Client c(srv.port);
    try {
      c.send(get("/hello", tc.extra));
    } catch (const std::exception&) {
      // The server may stop reading before we finish sending; the reply still counts.
    }
    auto r = c.read();
    EXPECT_EQ(r.status, 431) << tc.what;
    EXPECT_EQ(r.get("connection"), "close") << tc.what;
  }
}

TEST_F(ServerTest, HeadJustUnderTheLimitIsServed) {
  Client c(srv.port);
  // 20 values of 50000 bytes, with names and line ends, come to about 1,000,170 bytes, which is
  // below 1,048,576.
  c.send(get("/hello", fields(20, 50000)));
  EXPECT_EQ(c.read().body, "hello world");
}

TEST_F(ServerTest, RouterRepliesOnTheWire) {
  Client c(srv.port);
  // All four requests share a connection, so the redirect, the 404 and the 405 must each leave it
  // open and in step.
  c.send(get("//hello?x=1"));
  auto r = c.read();
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.get("location"), "/hello?x=1");
  c.send(get("/missing"));
  r = c.read();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  // 18 characters and the newline.
  EXPECT_EQ(r.get("content-length"), "19");
  c.send("DELETE /hello HTTP/1.1\r\n" + kHost + "\r\n");
  r = c.read();
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.get("allow"), "GET, HEAD");
  // This has to be the last request, because its reply closes the connection.
  c.send("OPTIONS * HTTP/1.1\r\n" + kHost + "\r\n");
  r = c.read();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.get("content-length"), "0");
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

TEST_F(ServerTest, HandlerExceptionBecomes500AndClose) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer cannot follow a throw on a coroutine stack (Boost.Context's
  // fcontext flavour has no sanitizer hooks) and reports a false stack overflow.
  GTEST_SKIP() << "exceptions on coroutine stacks are not supported under ASan";
#endif
  Client c(srv.port);
  // The close matters as much as the status: the exception ends this request's connection instead
  // of going on to another request.
  c.send(get("/throw"));
  auto r = c.read();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_TRUE(c.closedByServer());
}

// A file with a position-dependent pattern, so misplaced bytes show.
std::string patternFile(const std::string& path, size_t size) {
  std::string data(size, '\0');
  // A fixed start gives the same bytes on each run. It must not be zero, because shifts and
  // exclusive-ors of zero stay zero and the pattern would be flat.
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    // The commas run the three steps from left to right, each on the result of the one before. The
    // unsigned 32-bit type drops the bits shifted out at the top.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    data[i] = static_cast<char>(x);
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // data is complete before a request asks for it.
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  return data;
}

TEST_F(ServerTest, SendFileLargeFileAndRanges) {
  TempDir dir;
  // The path has to be set before the first request, as the handler takes it from the shared
  // state.
  srv.state->filePath = dir.file("big");
  // 64 << 20 is 67,108,864 bytes, which the server can hardly hand to a socket in one go, so
  // partial writes are likely to be exercised.
  std::string data = patternFile(srv.state->filePath, 64 << 20);
  Client c(srv.port);
  c.send(get("/file"));
  auto r = c.read();
  EXPECT_EQ(r.get("content-length"), std::to_string(64 << 20));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both 64 MiB strings.
  EXPECT_TRUE(r.body == data) << "body differs from the file";
  // Covers bytes 1000 to 70999. It runs on the same connection, so a surplus byte from the full
  // transfer would spoil it.
  c.send(get("/file?off=1000&len=70000"));
  EXPECT_TRUE(c.read().body == data.substr(1000, 70000));
  // The same kind of range without a length known in advance: the file bytes must then be framed
  // as chunks.
  c.send(get("/file?off=5&len=100000&chunked"));
  r = c.read();
  EXPECT_EQ(r.get("transfer-encoding"), "chunked");
  EXPECT_TRUE(r.body == data.substr(5, 100000));
}

TEST_F(ServerTest, SendFileBeyondTheEndOfTheFileClosesTheConnection) {
  TempDir dir;
  srv.state->filePath = dir.file("small");
  patternFile(srv.state->filePath, 1000);
  Client c(srv.port);
  c.send(get("/file?off=0&len=2000"));
  // The head promised 2000 bytes; the connection ends after the 1000 there are.
  EXPECT_THROW(c.read(), std::runtime_error);
}

TEST(ServerTimeouts, IdleAndHeaderTimeoutsCloseTheConnection) {
  ConnectionServerOptions o;
  o.idleTimeout = std::chrono::milliseconds(200);
  o.headerTimeout = std::chrono::milliseconds(200);
  TestServer srv(o);
  {
    Client c(srv.port);  // idle after one request
    c.send(get("/hello"));
    EXPECT_EQ(c.read().body, "hello world");
    // The client did not ask for a close, so this one comes from the idle timeout.
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c(srv.port);  // never finishes its head
    // One CRLF ends the request line, but the empty line that ends the head is missing, so the
    // server is still waiting for header fields.
    c.send("GET /hello HTTP/1.1\r\n");
    EXPECT_TRUE(c.closedByServer());
  }
  // The count may drop slightly after the client sees the close, so it is polled and not read
  // once.
  EXPECT_TRUE(testing::eventually([&] { return srv.server->connectionCount() == 0; }));
}

TEST(ServerTimeouts, StalledBodyClosesTheConnection) {
  ConnectionServerOptions o;
  o.bodyTimeout = std::chrono::milliseconds(200);
  TestServer srv(o);
  Client c(srv.port);
  // 3 of the 10 announced bytes arrive, so the handler is left waiting in its read for the other
  // 7.
  c.send("PUT /echo HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\nabc");
  // The timeout shuts the socket down in both directions: the handler's read fails
  // and nothing more reaches the client.
  EXPECT_TRUE(c.closedByServer());
  EXPECT_TRUE(testing::eventually([&] { return srv.server->connectionCount() == 0; }));
}

TEST(ServerTimeouts, AcceptedConnectionsAndEachTimeoutAreCounted) {
  ConnectionServerOptions o;
  // All three limits are equal, so which counter moves depends on the state of the connection and
  // not on which limit is shortest.
  o.headerTimeout = o.idleTimeout = o.bodyTimeout = std::chrono::milliseconds(200);
  TestServer srv(o);
  struct Case {
    const char* what;
    std::string request;
    bool answered;  // the request is complete and gets its reply before the wait
    // A pointer to member lets each row name the counter it expects to move, and the loop can
    // check them all with the same code.
    uint64_t ConnectionTotals::*counter;
  } cases[] = {
      {"header", "GET /hello HTTP/1.1\r\n", false, &ConnectionTotals::headerTimeouts},
      {"idle", get("/hello"), true, &ConnectionTotals::idleTimeouts},
      {"no progress", "PUT /echo HTTP/1.1\r\n" + kHost + "Content-Length: 10\r\n\r\nabc", false,
       &ConnectionTotals::noProgressTimeouts},
  };
  auto timeouts = [](const ConnectionTotals& t) {
    return t.headerTimeouts + t.idleTimeouts + t.noProgressTimeouts;
  };
  for (const auto& tc : cases) {
    // The totals keep growing over the life of the server, which all rows share, so each row
    // compares with a snapshot of its own.
    ConnectionTotals before = srv.server->connectionTotals();
    Client c(srv.port);
    c.send(tc.request);
    // The reply has to be taken off the connection first; otherwise its bytes would arrive where
    // the close is expected.
    if (tc.answered) {
      EXPECT_EQ(c.read().status, 200) << tc.what;
    }
    EXPECT_TRUE(c.closedByServer()) << tc.what;
    // Read once, straight after the close and without polling, so the server has to count a
    // timeout before it closes the connection.
    ConnectionTotals after = srv.server->connectionTotals();
    EXPECT_EQ(after.accepted, before.accepted + 1) << tc.what;
    EXPECT_EQ(after.*tc.counter, before.*tc.counter + 1) << tc.what;
    EXPECT_EQ(timeouts(after), timeouts(before) + 1) << tc.what;  // under its reason only
  }
}

TEST(ServerShutdown, WaitsForTheRequestInFlightAndClosesIdleConnections) {
  TestServer srv;
  Client idle(srv.port);
  idle.send(get("/hello"));
  idle.read();
  Client slow(srv.port);
  slow.send(get("/slow"));
  // Without this wait the shutdown could begin before the handler is running, and no request would
  // be in flight.
  ASSERT_TRUE(testing::eventually([&] { return srv.state->slowEntered.load(); }));

  // The shutdown blocks until the slow request is done, and that request is released by this
  // thread below. Calling it here directly would hold up the test until the deadline.
  auto done = std::async(std::launch::async, [&] {
    return srv.server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  });
  // Checked while the slow handler is still held, so idle connections are closed at once and don't
  // wait for the busy one.
  EXPECT_TRUE(idle.closedByServer());
  srv.state->slowRelease = true;
  auto r = slow.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  // The reply finished during the shutdown must tell the client not to reuse the connection.
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_TRUE(done.get().has_value());
  EXPECT_THROW(Client{srv.port}, std::runtime_error);  // no longer accepting
}

TEST(ServerShutdown, ServesARequestAlreadySentOnAnIdleConnection) {
  TestServer srv;
  Client c(srv.port);
  c.send(get("/hello"));
  c.read();
  c.send(get("/hello"));  // queued on the socket before the drain begins
  // No handler is blocked here, so the call can run on this thread. The reply waits in the
  // client's socket until it is read below.
  auto st = srv.server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(st.has_value());
  auto r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello world");
}

// Clients that connect just before the stop and send their request just after it:
// some still wait in the listen queue, others were accepted but have sent nothing.
TEST(ServerShutdown, ConnectionsArrivingAsItBeginsAreAnswered) {
  ConnectionServerOptions o;
  o.threads = 20;  // three event loops: those taken from the queue are dealt among them
  TestServer srv(o);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 16; ++i) clients.push_back(std::make_unique<Client>(srv.port));
  auto done = std::async(std::launch::async, [&] {
    return srv.server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  });
  ASSERT_TRUE(testing::eventually([&] {
    try {
      Client probe(srv.port);
      return false;
    } catch (const std::runtime_error&) {
      return true;  // refused: the stop has begun
    }
  }));
  for (auto& c : clients) c->send(get("/hello"));
  for (auto& c : clients) {
    auto r = c->read();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.get("connection"), "close");
  }
  EXPECT_TRUE(done.get().has_value());
}

TEST(ServerShutdown, ConnectionsThatSendNothingAreClosedAfterTheGrace) {
  ConnectionServerOptions o;
  // Kept far below the 60 seconds of the deadline, so that a successful shutdown shows it was the
  // grace that ended the wait.
  o.firstRequestGrace = std::chrono::milliseconds(50);
  TestServer srv(o);
  Client silent(srv.port);
  // Makes sure the server has accepted the connection, as the grace is meant to be tested on one
  // it already holds.
  ASSERT_TRUE(testing::eventually([&] { return srv.server->connectionCount() == 1; }));
  auto st = srv.server->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(st.has_value());
  EXPECT_TRUE(silent.closedByServer());
}

TEST(ServerShutdown, DeadlineClosesWhatIsLeft) {
  TestServer srv;
  Client slow(srv.port);
  slow.send(get("/slow"));
  ASSERT_TRUE(testing::eventually([&] { return srv.state->slowEntered.load(); }));
  // The deadline has passed by the time it is checked, so the held request gets no time to finish
  // and the call must report failure.
  auto st = srv.server->shutdown(std::chrono::steady_clock::now());
  // Released only after the shutdown has returned, so that the handler's write meets a connection
  // that is already closed.
  srv.state->slowRelease = true;
  EXPECT_FALSE(st.has_value());
  // This comes before the next check on purpose: once the connection is gone its handler has
  // finished, and the counter has its final value.
  EXPECT_TRUE(testing::eventually([&] { return srv.server->connectionCount() == 0; }));
  EXPECT_EQ(srv.state->slowWriteFailed.load(), 1);
}

TEST(ServerListen, ReportsBindErrorsAndServesSeveralListeners) {
  TestServer srv;
  ConnectionServer other(std::make_shared<HandlerFunc>([](ResponseWriter&, Request&) {}));
  // The port is held by the running server, so the bind has to fail, and the error must keep the
  // system's errno for the check below.
  auto taken = other.listen("127.0.0.1:" + std::to_string(srv.port));
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().errnum(), EADDRINUSE) << taken.error().message();
  // In turn: an IPv6 address with a port but no brackets, no port at all, brackets without a port,
  // and two ports above 65535. The last one has a leading zero, which must not hide that 065536 is
  // out of range.
  for (const char* bad : {"::1:80", "nohostport", "[::1]", "127.0.0.1:99999", "127.0.0.1:065536"}) {
    EXPECT_FALSE(other.listen(bad).has_value()) << bad;
  }
  // An empty port lets the system choose a free one; listen returns the number, which the client
  // below needs. The listener is added while the server is already running.
  auto second = srv.server->listen("localhost:");
  ASSERT_TRUE(second.has_value()) << second.error().message();
  Client c(*second);
  c.send(get("/hello"));
  EXPECT_EQ(c.read().body, "hello world");
}

}  // namespace
}  // namespace quarlo::http
