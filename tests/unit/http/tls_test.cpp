// TLS listeners: handshakes with a certificate made by the test, per-handshake
// certificate selection, the protocol floor, and certificate loading.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "http/certificate.h"
#include "test_client.h"
#include "test_server.h"

namespace quarlo::http {
namespace {

using testing::Client;
using testing::TempDir;
using testing::TestServer;

// Makes <dir>/<name>.crt and <dir>/<name>.key (EC P-256, self-signed, CN=<name>).
void makeCertificate(const TempDir& dir, const std::string& name) {
  // The name and the directory path go into the shell command unquoted, so both must be free of
  // spaces and shell characters. Output is discarded, which leaves the exit status as the only
  // sign of failure.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=" +
      name + " -keyout " + dir.file(name + ".key") + " -out " + dir.file(name + ".crt") +
      " >/dev/null 2>&1";
  // A fatal assertion returns from this helper only. The caller carries on, and the missing files
  // then show up as a second failure in load().
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Records a non-fatal failure and returns null when loading fails, so a test goes on with no
// certificate and its handshakes fail too.
std::shared_ptr<const Certificate> load(const TempDir& dir, const std::string& name) {
  auto c = Certificate::load(dir.file(name + ".crt"), dir.file(name + ".key"));
  if (!c) ADD_FAILURE() << c.error().message();
  return c ? *c : nullptr;
}

class TlsTest : public ::testing::Test {
 protected:
  // `current` is filled before the server starts, so the first handshake already finds a
  // certificate. The callback reads `current` on every call, which lets a test swap certificates
  // without restarting the server.
  void SetUp() override {
    makeCertificate(dir, "first");
    makeCertificate(dir, "second");
    current.store(load(dir, "first"));
    srv =
        std::make_unique<TestServer>(ConnectionServerOptions{}, [this] { return current.load(); });
  }

  TempDir dir;
  // Atomic because a test stores here while the server's callback loads from another thread: the
  // test thread itself blocks inside the client.
  std::atomic<std::shared_ptr<const Certificate>> current;
  // Declared last so that it is destroyed first: its callback captures `this` and reads `current`.
  std::unique_ptr<TestServer> srv;
};

// The answer to a body left unread keeps its length over TLS: its end would
// otherwise be a close without close_notify, which clients read as a truncation.
TEST_F(TlsTest, EarlyAnswerToALargeBodyKeepsItsLength) {
  Client c(srv->port);
  ASSERT_TRUE(c.startTLS());
  // Announces 1 GiB (1073741824 bytes) but sends none of it, so the server has to answer from the
  // headers alone.
  c.send("PUT /ignore HTTP/1.1\r\nHost: t\r\nContent-Length: 1073741824\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.get("content-length"), "7");
  EXPECT_EQ(r.get("connection"), "close");
  EXPECT_EQ(r.body, "ignored");
}

TEST_F(TlsTest, ServesRequestsOverTLS) {
  Client c(srv->port);
  std::string err;
  ASSERT_TRUE(c.startTLS(TLS1_2_VERSION, 0, &err)) << err;
  EXPECT_EQ(c.peerCommonName(), "first");
  c.send("GET /info HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(c.read().body, "GET|/info|/info||t|11|tls|remote-ok");
  // Sent on the same connection, so the first answer must have left it open. The body is one chunk
  // of 3 bytes, then the zero chunk that ends it.
  c.send(
      "PUT /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().body, "abc");
}

TEST_F(TlsTest, SendFileGoesThroughTheBoundedBuffer) {
  srv->state->filePath = dir.file("data");
  std::string data;
  // 3145728 / 8 = 393216 rounds of 8 bytes; with the tail the file has 3145732 bytes, so it
  // doesn't end on a large power-of-two buffer boundary.
  for (int i = 0; i < (3 << 20) / 8; ++i) data += "01234567";
  data += "tail";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // requested.
  std::ofstream(srv->state->filePath, std::ios::binary) << data;
  Client c(srv->port);
  ASSERT_TRUE(c.startTLS());
  c.send("GET /file HTTP/1.1\r\nHost: t\r\n\r\n");
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 3 MiB strings.
  EXPECT_TRUE(c.read().body == data);
}

TEST_F(TlsTest, ReplacedCertificateIsPresentedByTheNextHandshake) {
  Client before(srv->port);
  ASSERT_TRUE(before.startTLS());
  EXPECT_EQ(before.peerCommonName(), "first");
  current.store(load(dir, "second"));
  Client after(srv->port);
  ASSERT_TRUE(after.startTLS());
  EXPECT_EQ(after.peerCommonName(), "second");
  // The connection made before keeps working.
  before.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(before.read().body, "hello world");
}

TEST_F(TlsTest, TLS11IsRefusedAndTLS13Accepted) {
  Client old(srv->port);
  std::string err;
  // A minimum below TLS 1.2 makes startTLS() lower the client's security level to 0. The client is
  // then willing to offer TLS 1.1, and the refusal comes from the server, as the alert checked
  // next shows.
  EXPECT_FALSE(old.startTLS(TLS1_1_VERSION, TLS1_1_VERSION, &err));
  EXPECT_EQ(old.lastTlsReason(), SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) << err;
  Client modern(srv->port);
  // With TLS 1.3 as the minimum, the handshake can't succeed by falling back to 1.2.
  ASSERT_TRUE(modern.startTLS(TLS1_3_VERSION));
}

TEST_F(TlsTest, NoCertificateFailsTheHandshake) {
  // The TCP connection is still accepted; only the handshake fails.
  current.store(nullptr);
  Client c(srv->port);
  EXPECT_FALSE(c.startTLS());
}

TEST(CertificateLoad, Failures) {
  TempDir dir;
  makeCertificate(dir, "a");
  makeCertificate(dir, "b");
  std::ofstream(dir.file("junk")) << "not pem\n";
  // The first four cases spoil one file and keep the other valid, so the message must name the
  // right culprit. The last pairs two valid files from different certificates.
  struct Case {
    std::string cert, key, want;
  } cases[] = {
      {dir.file("missing"), dir.file("a.key"), "No such file or directory"},
      {dir.file("a.crt"), dir.file("missing"), "No such file or directory"},
      {dir.file("junk"), dir.file("a.key"), "failed to find any PEM data in certificate input"},
      {dir.file("a.crt"), dir.file("junk"), "failed to find any PEM data in key input"},
      {dir.file("a.crt"), dir.file("b.key"), "private key does not match public key"},
  };
  for (const auto& c : cases) {
    auto r = Certificate::load(c.cert, c.key);
    ASSERT_FALSE(r.has_value()) << c.cert << " " << c.key;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
  }
  // A chain after the leaf is kept.
  std::ofstream(dir.file("chain.crt"), std::ios::app)
      << std::ifstream(dir.file("a.crt")).rdbuf() << std::ifstream(dir.file("b.crt")).rdbuf();
  // The file holds a.crt followed by b.crt. The first is the leaf and has to match a.key;
  // chainLength() leaves it out, so two certificates give 1.
  auto chained = Certificate::load(dir.file("chain.crt"), dir.file("a.key"));
  ASSERT_TRUE(chained.has_value()) << chained.error().message();
  EXPECT_EQ((*chained)->chainLength(), 1u);
}

}  // namespace
}  // namespace quarlo::http
