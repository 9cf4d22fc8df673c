/*
 * Checks how ProcessCollector turns files in the layout of Linux /proc into metric families. Two
 * tests write such files into a temporary tree and hand its paths to the collector, which makes
 * exact figures and broken input possible. The last test reads the running process and can only
 * check ranges and relations between figures. The files must be written before Collect is called.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "metrics/process.h"

namespace quarlo::metrics {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty directory, which the test fills through write() and which is
// removed with all its contents afterwards.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array; dir_
    // takes the finished name only after the call succeeded.
    char tmpl[] = "/tmp/quarlo-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Missing parent directories are made first, because ofstream does not create them. The stream
  // is a temporary, so the text is flushed and the file closed when the statement ends.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  fs::path dir_;
};

// The name in the stat line is "qu ar)lo", so the later fields can only be counted from the last
// ")". Stopping at the first one would leave "lo)" as an extra field and shift the rest by one.
TEST_F(FakeProc, ExactFiguresFromProcFiles) {
  // The command name holds a space and a parenthesis; fields 14/15 are 250/50 ticks,
  // 22 is 12345 ticks, 23 the virtual size, 24 the resident pages.
  write("self/stat",
        "4242 (qu ar)lo) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 4 0 12345 "
        "104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0\n");
  // btime is the boot time in epoch seconds, and the start ticks in self/stat count from boot. At
  // 100 ticks per second the start is 1700000000 + 123.45.
  write("stat", "cpu  1 2 3 4\nintr 5\nbtime 1700000000\nprocesses 9\n");
  write("self/limits",
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max cpu time              unlimited            unlimited            seconds   \n"
        "Max open files            1024                 524288               files     \n"
        "Max address space         unlimited            unlimited            bytes     \n");
  // The entries of the directory are what counts, not their contents, so three empty files give
  // process_open_fds 3.
  for (const char* fd : {"0", "1", "2"}) write(std::string("self/fd/") + fd, "");
  // Each group is a line of names followed by a line of values, matched by position. InOctets is
  // the third name after "IpExt:", so its value is the third number, 813456.
  write("self/net/netstat",
        "TcpExt: SyncookiesSent SyncookiesRecv\n"
        "TcpExt: 0 0\n"
        "IpExt: InNoRoutes InTruncatedPkts InOctets OutOctets InMcastOctets\n"
        "IpExt: 0 0 813456 52724 0\n");

  // Tick rate and page size depend on the system, so the expected text is computed from them. With
  // 100 ticks the CPU time is (250 + 50) / 100 = 3 seconds.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  ProcessCollector c((dir_ / "self").string(), (dir_ / "stat").string());
  // Comparing the whole text also pins the order of the families by name and the number format:
  // 104857600 prints as 1.048576e+08, and 2^64 - 1 is rounded to the nearest double.
  EXPECT_EQ(encodeText(c.Collect()),
            "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n"
            "# TYPE process_cpu_seconds_total counter\n"
            "process_cpu_seconds_total " + formatValue(300 / ticks) + "\n"
            "# HELP process_max_fds Maximum number of open file descriptors.\n"
            "# TYPE process_max_fds gauge\n"
            "process_max_fds 1024\n"
            "# HELP process_network_receive_bytes_total Number of bytes received by the process over the network.\n"
            "# TYPE process_network_receive_bytes_total counter\n"
            "process_network_receive_bytes_total 813456\n"
            "# HELP process_network_transmit_bytes_total Number of bytes sent by the process over the network.\n"
            "# TYPE process_network_transmit_bytes_total counter\n"
            "process_network_transmit_bytes_total 52724\n"
            "# HELP process_open_fds Number of open file descriptors.\n"
            "# TYPE process_open_fds gauge\n"
            "process_open_fds 3\n"
            "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
            "# TYPE process_resident_memory_bytes gauge\n"
            "process_resident_memory_bytes " + formatValue(2560 * page) + "\n"
            "# HELP process_start_time_seconds Start time of the process since unix epoch in seconds.\n"
            "# TYPE process_start_time_seconds gauge\n"
            "process_start_time_seconds " + formatValue(1700000000 + 12345 / ticks) + "\n"
            "# HELP process_virtual_memory_bytes Virtual memory size in bytes.\n"
            "# TYPE process_virtual_memory_bytes gauge\n"
            "process_virtual_memory_bytes 1.048576e+08\n"
            "# HELP process_virtual_memory_max_bytes Maximum amount of virtual memory available in bytes.\n"
            "# TYPE process_virtual_memory_max_bytes gauge\n"
            "process_virtual_memory_max_bytes 1.8446744073709552e+19\n");
  // The literal holds only for 100 ticks per second, hence the condition; it shows that the
  // fraction .45 survives formatting.
  if (ticks == 100) {
    EXPECT_EQ(formatValue(1700000000 + 12345 / ticks), "1.70000012345e+09");
  }
}

TEST_F(FakeProc, UnreadableSourcesAreLeftOut) {
  // Nothing has been written yet, so every source is missing; the collector then returns an empty
  // list and reports no zeros.
  ProcessCollector missing((dir_ / "self").string(), (dir_ / "stat").string());
  EXPECT_TRUE(missing.Collect().empty());

  // A truncated stat line and a netstat without IpExt give nothing; the rest still counts.
  write("self/stat", "1 (x) S 1 2 3\n");
  write("self/net/netstat", "TcpExt: A B\nTcpExt: 1 2\n");
  // The soft limit is the figure reported, so a word in that column drops process_max_fds although
  // the hard limit is a number.
  write("self/limits", "Max open files            garbage              1         files\n");
  // An empty directory is a valid count of zero, so this family stays with value 0, unlike a
  // directory that does not exist.
  fs::create_directories(dir_ / "self/fd");
  ProcessCollector partial((dir_ / "self").string(), (dir_ / "stat").string());
  std::vector<Family> got = partial.Collect();
  // This must stop the test on failure, because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "process_open_fds");
  EXPECT_EQ(got[0].samples.at(0).value, 0);
}

TEST(Process, RealFiguresArePlausible) {
  std::map<std::string, Family> byName;
  for (Family& f : ProcessCollector().Collect()) byName[f.name] = f;
  // A missing family is recorded as a failure and yields -1, which also fails the comparisons with
  // zero below. ASSERT_NE could not be used here, since it needs a function that returns void.
  auto value = [&](const std::string& name) {
    auto it = byName.find(name);
    EXPECT_NE(it, byName.end()) << name;
    return it == byName.end() ? -1.0 : it->second.samples.at(0).value;
  };
  // These are the same nine families as in the exact text above; a source that could not be read
  // would lower the count.
  EXPECT_EQ(byName.size(), 9u);
  EXPECT_GE(value("process_cpu_seconds_total"), 0);
  EXPECT_GE(value("process_open_fds"), 3);  // at least the standard streams
  // All figures come from one Collect call, so they can be compared with each other.
  EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
  EXPECT_GT(value("process_resident_memory_bytes"), 0);
  EXPECT_GE(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
  EXPECT_GE(value("process_virtual_memory_max_bytes"), value("process_virtual_memory_bytes"));
  EXPECT_GE(value("process_network_receive_bytes_total"), 0);
  EXPECT_GE(value("process_network_transmit_bytes_total"), 0);
  // This test process started after the epoch of this code and not in the future.
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = value("process_start_time_seconds");
  EXPECT_GT(start, 1.7e9);
  // btime has whole seconds only, so the computed start may be slightly off; the margin of two
  // seconds allows for that.
  EXPECT_LE(start, now + 2);
  EXPECT_EQ(byName["process_cpu_seconds_total"].type, MetricType::Counter);
  EXPECT_EQ(byName["process_open_fds"].type, MetricType::Gauge);
}

}  // namespace
}  // namespace quarlo::metrics
