/*
 * Runs the closed loop over libcurl and turns what the threads counted into one tally.
 * runClosedLoop prepares the shared request data, starts the threads and merges their tallies
 * after joining them. In runThread each handle goes from prepareNext through the multi handle to
 * recordCompletion and back, until the deadline passes or the tickets run out. Threads write only
 * to their own ThreadState and draw from the shared atomic ticket, so no lock is needed.
 */
#include "closed_loop.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "payload.h"
#include "request.h"
#include "socket_loop.h"

namespace loadgen {
namespace {

using Clock = std::chrono::steady_clock;

// What all threads share; read-only while they run except `ticket`.
struct Shared {
  // `payload` is built from `block`, so `block` must stay declared before it: members are
  // initialised in declaration order.
  explicit Shared(const Options& o) : opts(o), payload(o, block) {}
  const Options& opts;
  BodyBlock block;
  PutPayload payload;  // hashes the body (when its mode needs it) before the clock starts
  curl_slist* headers = nullptr;
  std::string listQuery;
  unsigned totalWeight = 0;
  Clock::time_point measureFrom;
  Clock::time_point deadline;
  std::atomic<uint64_t> ticket{0};  // request number: key order in seq mode, the cap in count mode
};

struct ThreadState {
  Tally tally;
  bool measuring = false;
  // Must not start at 0, because xorshift would then return 0 forever. runClosedLoop seeds it with
  // a non-zero value per thread.
  uint64_t rng = 0;
  Clock::time_point lastCompletion;

  uint64_t random() {  // xorshift64*
    rng ^= rng >> 12;
    rng ^= rng << 25;
    rng ^= rng >> 27;
    return rng * 0x2545F4914F6CDD1DULL;
  }
};

struct Connection {
  CURL* easy = nullptr;
  Op op = Op::kGet;
  BodyCursor body;
  Clock::time_point started;
  std::string key;
  std::string url;
};

// Returns the full size even when nothing is counted, since curl fails a transfer whose write
// callback returns less.
size_t discardBody(char*, size_t size, size_t nitems, void* state) {
  auto* t = static_cast<ThreadState*>(state);
  if (t->measuring) t->tally.bodyBytes += size * nitems;
  return size * nitems;
}

// Walks the weights until the random number falls inside one. With get=70,put=30 and r=75, get is
// passed over, r becomes 5, and 5 < 30 picks put.
Op chooseOp(const Shared& s, ThreadState& t) {
  if (s.opts.mix.size() == 1) return s.opts.mix[0].op;
  uint64_t r = t.random() % s.totalWeight;
  for (const auto& w : s.opts.mix) {
    if (r < w.weight) return w.op;
    r -= w.weight;
  }
  return s.opts.mix.back().op;
}

// Sets up and returns true, or returns false when a count-mode run has no requests left.
bool prepareNext(Shared& s, ThreadState& t, Connection& c) {
  const Options& o = s.opts;
  // Relaxed order is enough: threads need distinct numbers, and no other data is published through
  // the ticket.
  uint64_t ticket = s.ticket.fetch_add(1, std::memory_order_relaxed);
  if (o.requests > 0 && ticket >= o.requests) return false;
  c.op = chooseOp(s, t);
  c.url.assign(o.url);
  if (c.op == Op::kList) {
    c.url += s.listQuery;
  } else {
    // In seq mode the ticket wraps around the key count: with 1000 keys, ticket 1003 uses key
    // number 3.
    formatKey(o, o.randomKeys ? t.random() % o.keys : ticket % o.keys, c.key);
    c.url += '/';
    c.url += c.key;
  }
  CURL* e = c.easy;
  curl_easy_setopt(e, CURLOPT_URL, c.url.c_str());
  // Options stick to a reused handle, so the range of an earlier GET must be cleared before any
  // other request.
  curl_easy_setopt(e, CURLOPT_RANGE, nullptr);
  switch (c.op) {
    case Op::kGet:
    case Op::kList:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (c.op == Op::kGet && o.rangeSize > 0) {
        // The + 1 makes the last possible offset reachable: size 4096 and range 1024 give offsets
        // 0 to 3072, and 3072 asks for "3072-4095". parseOptions rejects a range larger than the
        // size, so the subtraction can't wrap.
        uint64_t first = t.random() % (o.size - o.rangeSize + 1);
        char range[64];
        std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(first),
                      static_cast<unsigned long long>(first + o.rangeSize - 1));
        curl_easy_setopt(e, CURLOPT_RANGE, range);
      }
      break;
    case Op::kHead:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);  // leaves a previous PUT's upload mode
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      break;
    case Op::kPut:
      s.payload.start(c.body);
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                       static_cast<curl_off_t>(s.payload.wireLength()));
      break;
  }
  c.started = Clock::now();
  return true;
}

void recordCompletion(ThreadState& t, Connection& c, CURLcode result) {
  long status = 0;
  long connects = 0;
  curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(c.easy, CURLINFO_NUM_CONNECTS, &connects);
  auto now = Clock::now();
  t.lastCompletion = now;
  Tally& tally = t.tally;
  // Counts new connections during the warm-up too, because it comes before the check of
  // `measuring`. A request on a reused connection adds 0.
  tally.connects += static_cast<uint64_t>(connects);
  bool ok = succeeded(result, status);
  if (!t.measuring) {
    if (!ok) {
      ++tally.errorsOutsideWindow;
      ++tally.errorsByCause["warm-up " + failureCause(result, status)];
    }
    return;
  }
  auto& op = tally.perOp[static_cast<int>(c.op)];
  ++tally.requests;
  ++op.requests;
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - c.started).count();
  // Clamped to what 32 bits hold, about 4295 seconds, so a longer request can't wrap to a small
  // latency.
  tally.latencyMicros.push_back(static_cast<uint32_t>(std::min<int64_t>(micros, UINT32_MAX)));
  if (!ok) {
    ++tally.errors;
    ++op.errors;
    ++tally.errorsByCause[failureCause(result, status)];
  }
}

void runThread(Shared& s, ThreadState& t, unsigned connections) {
  const Options& o = s.opts;
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(connections));
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
  // Sized once and never resized: curl keeps pointers to these elements and to their body cursors.
  std::vector<Connection> conns(connections);
  SocketLoop loop(multi);
  unsigned active = 0;
  // Count mode measures from the first request. In duration mode the flag flips in the loop below,
  // so a request begun in the warm-up but completed after the flip counts with its full latency.
  t.measuring = o.requests > 0;
  for (auto& c : conns) {
    c.easy = curl_easy_init();
    c.key.reserve(256);
    c.url.reserve(o.url.size() + 512);
    configureHandle(c.easy, o, s.headers);
    c.body.countedBytes = &t.tally.bodyBytes;
    c.body.counting = &t.measuring;
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c.easy, CURLOPT_READFUNCTION, s.payload.reader());
    curl_easy_setopt(c.easy, CURLOPT_READDATA, &c.body);
    curl_easy_setopt(c.easy, CURLOPT_PRIVATE, &c);
    if (prepareNext(s, t, c)) {
      curl_multi_add_handle(multi, c.easy);
      ++active;
    }
  }
  while (active > 0) {
    auto now = Clock::now();
    if (!t.measuring && now >= s.measureFrom) t.measuring = true;
    if (now >= s.deadline) break;
    loop.runOnce(20);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Connection* c = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &c);
      // Copied before the handle is removed, because removal invalidates `msg`.
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, c->easy);
      --active;
      recordCompletion(t, *c, result);
      if (Clock::now() < s.deadline && prepareNext(s, t, *c)) {
        curl_multi_add_handle(multi, c->easy);
        ++active;
      }
    }
  }
  // Transfers still running at the end of the window are dropped uncounted.
  for (auto& c : conns) {
    curl_multi_remove_handle(multi, c.easy);
    curl_easy_cleanup(c.easy);
  }
  curl_multi_cleanup(multi);
}

}  // namespace

Tally runClosedLoop(const Options& opts, double& seconds) {
  Shared shared(opts);
  shared.headers = shared.payload.requestHeaders();
  shared.listQuery = listQuery(opts);
  for (const auto& w : opts.mix) shared.totalWeight += w.weight;
  auto start = Clock::now();
  bool countMode = opts.requests > 0;
  shared.measureFrom =
      countMode ? start
                : start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(opts.warmupSeconds));
  // With a warm-up of 1 and a duration of 10, measuring starts at start + 1 s and the deadline is
  // start + 11 s. In count mode the deadline is only the time limit.
  shared.deadline = countMode ? start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(opts.timeLimitSeconds))
                              : shared.measureFrom +
                                    std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(opts.durationSeconds));

  std::vector<ThreadState> states(opts.threads);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < opts.threads; ++i) {
    states[i].rng = 0x9E3779B97F4A7C15ULL * (i + 1);
    // A thread that completes nothing then leaves the latest completion time below unchanged.
    states[i].lastCompletion = start;
    // The remainder goes to the first threads: 10 connections over 4 threads become 3, 3, 2 and 2.
    unsigned n = opts.connections / opts.threads + (i < opts.connections % opts.threads ? 1 : 0);
    threads.emplace_back([&, i, n] { runThread(shared, states[i], n); });
  }
  for (auto& th : threads) th.join();
  auto end = Clock::now();

  Tally total;
  auto last = start;
  for (auto& st : states) {
    total.merge(st.tally);
    last = std::max(last, st.lastCompletion);
  }
  if (countMode) {
    seconds = std::chrono::duration<double>(last - start).count();
    // Requests that never completed count as errors: 990 completions out of 1000 add 10. Completed
    // requests that failed are already in total.requests and aren't added again.
    uint64_t unfinished = opts.requests - std::min(total.requests, opts.requests);
    if (unfinished > 0) {
      total.requests += unfinished;
      total.errors += unfinished;
      total.errorsByCause["not finished within --time-limit"] += unfinished;
    }
  } else {
    seconds = std::chrono::duration<double>(std::min(end, shared.deadline) - shared.measureFrom)
                  .count();
  }
  // The handles point at this list without copying it, so it is freed only after the threads have
  // joined.
  curl_slist_free_all(shared.headers);
  return total;
}

}  // namespace loadgen
