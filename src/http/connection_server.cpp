#include "http/connection_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "http/backoff.h"
#include "http/conn_list.h"
#include "http/connection.h"
#include "http/listen_address.h"
#include "http/stack_pool.h"
#include "http/tls_context.h"

namespace quarlo::http {

namespace asio = boost::asio;
using detail::AcceptBackoff;
using detail::AcceptedConn;
using detail::ConnContext;
using detail::ConnectionList;
using detail::Deadline;
using detail::ErrorCode;
using detail::isResourceExhaustion;
using detail::LiveGuard;
using detail::makeTlsContext;
using detail::RegisteredConn;
using detail::TlsListenerContext;
using detail::Yield;
using detail::resolveListenAddress;
using detail::servePlain;
using detail::serveTLS;
using detail::spawnCoroutine;
using detail::StackPool;
using detail::tcp;

namespace {

// The CPUs this process may run on: its affinity mask (a container's or taskset's
// limit), else every online one.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// One thread per usable core: more only hand connections to one another through the
// scheduler's lock (futex wake-ups dominated small GETs with twice as many). At least
// four, since handlers block in file-system calls: on a network file system (the
// scale-out deployment) a few slow calls must not stop every other connection.
unsigned defaultThreads() { return std::max(4u, usableCores()); }

// Threads that share one event loop. Threads of one loop take whatever it has ready, so
// a connection never waits while a thread of its loop is free (and a file-system call
// that blocks holds up only its own connection); but every hand-off between them passes
// through the loop's lock and a wake-up, which past a few cores cost more than the
// requests. Small GETs with 15 threads: one loop is best with a light client, several
// with a heavy one; two loops of 7 and 8 lose nothing with the light one and gain
// 7-21 % with the heavy one; a loop per thread loses 40 % with the light one, whose
// connections then wait for their own sleeping thread.
constexpr unsigned kThreadsPerLoop = 8;
unsigned loopCount(unsigned threads) {
  return std::max(1u, (threads + kThreadsPerLoop - 1) / kThreadsPerLoop);
}

// How often the sweeper looks at deadlines: a quarter of the shortest timeout,
// between 5 ms and 500 ms.
std::chrono::milliseconds sweepPeriod(const ConnectionServerOptions& o) {
  std::chrono::milliseconds shortest{500 * 4};
  for (auto d : {o.headerTimeout, o.idleTimeout, o.bodyTimeout, o.firstRequestGrace}) {
    if (d.count() > 0) shortest = std::min(shortest, d);
  }
  return std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
}

// Unused coroutine stacks kept for reuse: enough for every pool thread to start several
// coroutines back to back (busy connections start one for nearly every request).
size_t stacksKept(unsigned threads) { return 8 * static_cast<size_t>(threads); }

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace

struct ConnectionServer::Impl {
  // An event loop, run by its share of the pool's threads, with the connections given to
  // it at accept. A connection stays on its loop: its coroutine, its parked wait and
  // its timers all run there.
  struct Loop {
    Loop(Impl& server, unsigned threads)
        : io(static_cast<int>(threads)), ctx{*server.handler, server.options, server.conns, io,
                                             server.stacks,   server.live} {}
    asio::io_context io;
    ConnContext ctx;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        io.get_executor()};
  };

  struct Listener {
    explicit Listener(asio::io_context& io) : acceptor(io) {}
    // Open until the ConnectionServer is destroyed, so that stopping can always shutdown(2) its
    // descriptor from another thread without touching the acceptor object.
    tcp::acceptor acceptor;
    tcp protocol = tcp::v4();  // of the bound address, for sockets accepted by hand
    std::unique_ptr<TlsListenerContext> tls;
    bool accepting = false;
  };

  Impl(std::shared_ptr<Handler> h, ConnectionServerOptions o)
      : handler(std::move(h)),
        options(withDefaults(std::move(o))),
        stacks(options.stackSize, stacksKept(options.threads)) {
    const unsigned n = loopCount(options.threads);
    for (unsigned i = 0; i < n; ++i) {
      // Threads go to the loops in turn (see start()).
      loops.push_back(
          std::make_unique<Loop>(*this, options.threads / n + (i < options.threads % n)));
    }
    if (!options.onServeError) {
      options.onServeError = [](const util::Error& e) {
        std::fprintf(stderr, "http: %s\n", e.message().c_str());
      };
    }
  }

  static ConnectionServerOptions withDefaults(ConnectionServerOptions o) {
    if (o.threads == 0) o.threads = defaultThreads();
    return o;
  }

  void startAccepting(Listener& l) {
    l.accepting = true;
    acceptLoops.fetch_add(1);
    // On the first loop, where the listeners' acceptors are (see listen()).
    spawnCoroutine(loops.front()->ctx, [this, &l](Yield y) {
      LiveGuard loop{acceptLoops};
      acceptLoop(l, y);
    });
  }

  // The loop the next connection goes to: each in turn.
  Loop& nextLoop() {
    return *loops[nextLoopIndex.fetch_add(1, std::memory_order_relaxed) % loops.size()];
  }

  void acceptLoop(Listener& l, Yield y) {
    AcceptBackoff backoff;
    asio::steady_timer pause(y.get_executor());
    for (;;) {
      Loop& target = nextLoop();
      tcp::socket socket(target.io);
      ErrorCode ec;
      l.acceptor.async_accept(socket, y[ec]);
      if (ec) {
        if (ec == asio::error::operation_aborted || stopping.load() || !l.acceptor.is_open())
          return;
        if (isResourceExhaustion(ec.value())) {
          pause.expires_after(backoff.next());
          pause.async_wait(y[ec]);
          continue;
        }
        if (ec == asio::error::connection_aborted || ec.value() == EPROTO || ec.value() == EPERM ||
            ec.value() == EINTR || ec == asio::error::would_block) {
          continue;  // the peer went away before we took it: not our failure
        }
        options.onServeError(util::Error("accept: " + ec.message()));
        ::shutdown(l.acceptor.native_handle(), SHUT_RDWR);  // refuse new connections
        return;
      }
      backoff.reset();
      admit(std::move(socket), l.tls.get(), target.ctx);
    }
  }

  // Registers the connection, then starts its coroutine: a stop that begins before the
  // coroutine runs already sees it.
  void admit(tcp::socket socket, TlsListenerContext* tls, ConnContext& ctx) {
    accepted.fetch_add(1, std::memory_order_relaxed);
    ErrorCode ec;
    socket.set_option(tcp::no_delay(true), ec);
    RegisteredConn reg = RegisteredConn::add(conns, socket.native_handle());
    if (!reg) return;  // closing: the socket closes unanswered
    // No strand: the coroutine is the only user of its socket, and the sweeper only
    // calls shutdown(2) on the descriptor, which is safe from any thread.
    spawnCoroutine(
        ctx, [&ctx, c = AcceptedConn{std::move(socket), std::move(reg)}, tls](Yield y) mutable {
          if (tls) {
            serveTLS(std::move(c), tls->ctx, ctx, y);
          } else {
            servePlain(std::move(c), ctx, y);
          }
        });
  }

  void runThread(asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "http: uncaught exception: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "http: uncaught exception\n");
      }
    }
  }

  void sweeperLoop() {
    auto period = sweepPeriod(options);
    std::unique_lock lock(sweepMu);
    while (!sweepStop) {
      sweepCv.wait_for(lock, period);
      lock.unlock();
      conns.sweep();
      lock.lock();
    }
  }

  // Accepts, without waiting, what is queued on the listener: connections the kernel
  // completed before the stop are then served, where closing the listener would reset
  // them. Runs beside the accept loop; accept(2) gives each connection to one of them.
  void takeQueued(Listener& l) {
    int fd = l.acceptor.native_handle();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return;
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the queue is empty (or no descriptor is left: those are reset)
      }
      Loop& target = nextLoop();
      tcp::socket socket(target.io);
      ErrorCode ec;
      socket.assign(l.protocol, c, ec);
      if (ec) {
        ::close(c);
        continue;
      }
      admit(std::move(socket), l.tls.get(), target.ctx);
    }
  }

  // Stops accepting at once: a listening socket that is shut down refuses new
  // connections and wakes its pending accept, which then ends the accept loop. With
  // `takeQueuedFirst`, what is already queued is accepted before.
  void closeListeners(bool takeQueuedFirst) {
    std::lock_guard lock(mu);
    for (auto& l : listeners) {
      if (!l->acceptor.is_open()) continue;
      if (takeQueuedFirst && l->accepting) takeQueued(*l);
      ::shutdown(l->acceptor.native_handle(), SHUT_RDWR);
    }
  }

  // Waits until every accept loop has ended (each registers what it accepted before
  // it ends) or `deadline` passes.
  void waitAcceptLoops(std::chrono::steady_clock::time_point deadline) {
    while (acceptLoops.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void stopPool() {
    {
      std::lock_guard lock(sweepMu);
      sweepStop = true;
    }
    sweepCv.notify_all();
    if (sweeper.joinable()) sweeper.join();
    for (auto& l : loops) {
      l->work.reset();
      l->io.stop();
    }
    for (auto& t : threads) t.join();
    threads.clear();
  }

  std::shared_ptr<Handler> handler;
  ConnectionServerOptions options;
  ConnectionList conns;
  StackPool stacks;  // outlives the loops, which may still end coroutines
  // Coroutines started and not yet ended (connections and accept loops); close()
  // waits for zero so that stopping the pool never has to unwind a suspended one. A
  // parked connection has no coroutine, but holds its registration in `conns`.
  std::atomic<int> live{0};
  std::vector<std::unique_ptr<Loop>> loops;  // accept loops run on the first
  std::atomic<size_t> nextLoopIndex{0};
  std::mutex mu;
  std::list<std::unique_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
  std::thread sweeper;
  std::mutex sweepMu;
  std::condition_variable sweepCv;
  bool sweepStop = false;
  bool started = false;
  bool closed = false;
  std::atomic<bool> stopping{false};
  std::atomic<int> acceptLoops{0};
  std::atomic<uint64_t> accepted{0};
};

ConnectionServer::ConnectionServer(std::shared_ptr<Handler> handler,
                                   ConnectionServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

ConnectionServer::~ConnectionServer() { close(); }

util::Result<uint16_t> ConnectionServer::listen(std::string_view address, CertificateSource tls) {
  auto ep = resolveListenAddress(address);
  if (!ep) return util::Fail(ep.error());
  auto l = std::make_unique<Impl::Listener>(impl_->loops.front()->io);
  if (tls) {
    auto t = makeTlsContext(std::move(tls));
    if (!t) return util::Fail(t.error());
    l->tls = std::move(*t);
  }
  auto failed = [&](const char* op, const ErrorCode& ec) {
    return util::Fail(util::Error::WithCause(
        "listen tcp " + std::string(address) + ": " + op + ": " + ec.message(),
        util::Error::FromErrno(ec.value())));
  };
  ErrorCode ec;
  l->acceptor.open(ep->protocol(), ec);
  if (ec) return failed("socket", ec);
  l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ep->address().is_v6() && ep->address().is_unspecified()) {
    l->acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  l->acceptor.bind(*ep, ec);
  if (ec) return failed("bind", ec);
  l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen", ec);
  l->protocol = ep->protocol();
  uint16_t port = l->acceptor.local_endpoint(ec).port();
  std::lock_guard lock(impl_->mu);
  impl_->listeners.push_back(std::move(l));
  if (impl_->started && !impl_->stopping.load()) impl_->startAccepting(*impl_->listeners.back());
  return port;
}

util::Status ConnectionServer::start() {
  std::lock_guard lock(impl_->mu);
  if (impl_->started) return {};
  if (impl_->closed) return util::Fail(util::Error("http: server closed"));
  ignoreSigpipe();
  impl_->started = true;
  for (auto& l : impl_->listeners) impl_->startAccepting(*l);
  for (unsigned i = 0; i < impl_->options.threads; ++i) {
    asio::io_context& io = impl_->loops[i % impl_->loops.size()]->io;
    impl_->threads.emplace_back([this, &io] { impl_->runThread(io); });
  }
  impl_->sweeper = std::thread([this] { impl_->sweeperLoop(); });
  return {};
}

util::Status ConnectionServer::shutdown(std::chrono::steady_clock::time_point deadline) {
  impl_->stopping.store(true);
  impl_->closeListeners(/*takeQueuedFirst=*/true);
  impl_->conns.drain(impl_->options.firstRequestGrace);
  impl_->waitAcceptLoops(deadline);
  if (impl_->conns.waitEmpty(deadline)) return {};
  impl_->conns.shutdownAll();
  impl_->conns.waitEmpty(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return util::Fail(util::Error("shutdown deadline exceeded"));
}

void ConnectionServer::close() {
  if (impl_->closed) return;
  impl_->stopping.store(true);
  impl_->closeListeners(/*takeQueuedFirst=*/false);
  impl_->conns.shutdownAll();
  if (impl_->started) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    impl_->conns.waitEmpty(end);
    while (impl_->live.load() > 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl_->stopPool();
  impl_->closed = true;
}

size_t ConnectionServer::connectionCount() const { return impl_->conns.size(); }

ConnectionTotals ConnectionServer::connectionTotals() const {
  return {impl_->accepted.load(std::memory_order_relaxed), impl_->conns.timeouts(Deadline::Header),
          impl_->conns.timeouts(Deadline::Idle), impl_->conns.timeouts(Deadline::NoProgress)};
}

util::Status prepareProcess() {
  ignoreSigpipe();
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    return util::Fail(util::Error::FromErrno(errno, "getrlimit RLIMIT_NOFILE"));
  }
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) {
      return util::Fail(util::Error::FromErrno(errno, "setrlimit RLIMIT_NOFILE"));
    }
  }
  return {};
}

}  // namespace quarlo::http
