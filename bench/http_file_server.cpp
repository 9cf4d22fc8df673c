// A tiny file server on the http layer, for load tests beside nginx:
//   http_file_server <port> <directory> [threads]
// GET /<name> answers with the file <directory>/<name> through sendFile.
// Stops on SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/connection_server.h"
#include "http/reply.h"
#include "http/router.h"

using namespace quarlo;

// Exits with 2 for missing arguments, 1 when the route, the listener or the start fails, and 0
// once a signal has led to the shutdown.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <directory> [threads]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[2];
  (void)http::prepareProcess();
  auto router = std::make_shared<http::Router>();
  auto st = router->handleFunc("GET", "/{name}", [dir](http::ResponseWriter& w, http::Request& r) {
    std::string path = dir + "/" + std::string(r.pathValue("name"));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat sb {};
    // A directory also opens read-only without an error, so the file type is checked too. The
    // descriptor may then be open, and it has to be closed here because the close at the end is
    // not reached.
    if (fd < 0 || ::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
      if (fd >= 0) ::close(fd);
      http::replyNotFound(w);
      return;
    }
    w.header().set("Content-Type", "application/octet-stream");
    w.header().set("Content-Length", std::to_string(sb.st_size));
    (void)w.sendFile(fd, 0, static_cast<uint64_t>(sb.st_size));
    ::close(fd);
  });
  if (!st) return 1;
  http::ConnectionServerOptions o;
  if (argc > 3) o.threads = static_cast<unsigned>(std::atoi(argv[3]));
  http::ConnectionServer server(router, o);
  auto port = server.listen(std::string("127.0.0.1:") + argv[1]);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message().c_str());
    return 1;
  }
  // sigwait needs both signals blocked; otherwise their default action would end the process and
  // skip the shutdown.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // pool threads inherit the mask
  if (!server.start()) return 1;
  std::printf("listening on 127.0.0.1:%u\n", *port);
  // Redirected stdout is block-buffered, so without the flush a waiting script would not see the
  // line while the server runs.
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (void)server.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return 0;
}
