// Storage micro-benchmarks: Put throughput against plain MD5, Stat of a cached object,
// and the first listing page of a large bucket against the full walk and sort.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../../tests/unit/storage/reference_list.h"
#include "storage/bucket.h"
#include "util/digest.h"

namespace quarlo::storage {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1 << 20;
constexpr int64_t kPutBytes = int64_t{1} << 30;

// `total` bytes from one in-memory block, as a fast network body would deliver them.
class MemoryBody : public util::Reader {
 public:
  MemoryBody(const std::string& block, int64_t total) : block_(block), left_(total) {}
  util::Result<size_t> read(std::span<char> buf) override {
    size_t n = std::min<int64_t>({static_cast<int64_t>(buf.size()),
                                  static_cast<int64_t>(block_.size()), left_});
    std::memcpy(buf.data(), block_.data(), n);
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  const std::string& block_;
  int64_t left_;
};

std::string benchDir(const char* name) {
  const char* base = std::getenv("QUARLO_BENCH_DIR");
  fs::path p = fs::path(base ? base : fs::temp_directory_path().string()) / name;
  fs::remove_all(p);
  return p.string();
}

std::unique_ptr<Bucket> openOrDie(const std::string& dir) {
  auto b = OpenBucket("bench", dir);
  if (!b) {
    std::fprintf(stderr, "%s\n", b.error().message().c_str());
    std::abort();
  }
  return std::move(*b);
}

void BM_Put1GiB(benchmark::State& state) {
  std::string dir = benchDir("quarlo-bench-put");
  auto bucket = openOrDie(dir);
  std::string block(kMiB, 'q');
  for (auto _ : state) {
    MemoryBody body(block, kPutBytes);
    auto r = bucket->Put("big/object", body, "application/octet-stream", {});
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kPutBytes);
  fs::remove_all(dir);
}
BENCHMARK(BM_Put1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MD5Only1GiB(benchmark::State& state) {
  std::string block(kMiB, 'q');
  for (auto _ : state) {
    util::Digest d(util::Digest::Kind::MD5);
    for (int64_t done = 0; done < kPutBytes; done += kMiB) d.update(block.data(), block.size());
    benchmark::DoNotOptimize(d.finish());
  }
  state.SetBytesProcessed(state.iterations() * kPutBytes);
}
BENCHMARK(BM_MD5Only1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StatCached(benchmark::State& state) {
  std::string dir = benchDir("quarlo-bench-stat");
  auto bucket = openOrDie(dir);
  util::StringReader body("small object");
  (void)bucket->Put("photos/2024/cat.jpg", body, "image/jpeg", {{"k", "v"}});
  for (auto _ : state) {
    auto st = bucket->Stat("photos/2024/cat.jpg");
    benchmark::DoNotOptimize(st);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StatCached);

// 100,000 objects in 1,000 directories (d0000/o000 ... d0999/o099), built once.
struct BigBucket {
  std::string dir;
  std::unique_ptr<Bucket> bucket;
  static BigBucket& get() {
    static BigBucket b = [] {
      BigBucket bb;
      bb.dir = benchDir("quarlo-bench-list");
      fs::create_directories(bb.dir);
      char name[32];
      for (int d = 0; d < 1000; ++d) {
        std::snprintf(name, sizeof name, "/d%04d", d);
        fs::create_directories(bb.dir + name);
        for (int o = 0; o < 100; ++o) {
          char file[48];
          std::snprintf(file, sizeof file, "%s/o%03d", name, o);
          std::ofstream(bb.dir + file) << file;
        }
      }
      bb.bucket = openOrDie(bb.dir);
      return bb;
    }();
    return b;
  }
};

void BM_ListFirstPage(benchmark::State& state) {
  auto& big = BigBucket::get();
  std::string delim = state.range(0) ? "/" : "";
  for (auto _ : state) {
    auto r = big.bucket->List("", delim, "", 1000);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListFirstPage)->Arg(0)->Arg(1)->ArgName("delimiter")->Unit(benchmark::kMillisecond);

void BM_ListFirstPageFullWalk(benchmark::State& state) {
  auto& big = BigBucket::get();
  std::string delim = state.range(0) ? "/" : "";
  for (auto _ : state) {
    auto r = testing::referenceList(*big.bucket, big.dir, "", delim, "", 1000);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListFirstPageFullWalk)->Arg(0)->Arg(1)->ArgName("delimiter")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarlo::storage

BENCHMARK_MAIN();
