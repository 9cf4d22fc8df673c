/*
 * Builds one scrape's process families by cutting text files under the proc directory into lines
 * and fields, and by counting directory entries. Collect passes one output vector through four
 * collectors in turn; each appends what it could read and returns quietly otherwise, so one
 * unreadable source does not stop the next. The parsing helpers return views into the text that
 * readFile gave, so that string must outlive them.
 */
#include "metrics/process.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "util/number.h"

namespace quarlo::metrics {
namespace {

// Returns nullopt when the file cannot be opened; an empty file gives an empty string, which the
// parsers below treat as having no lines or fields.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

// Splits at runs of spaces and tabs, so column padding yields no empty fields: "a  b " gives "a"
// and "b".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Trailing blanks reach the end of the line with i equal to start, and must not add an empty
    // field.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Splits at line feeds and keeps empty lines, but a final line feed opens no further line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    // A last line without a line feed has just been added whole, since substr clamps npos to the
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Family gauge(const char* name, const char* help, double v) {
  return {name, help, MetricType::Gauge, {Sample{{}, v}}};
}

Family counter(const char* name, const char* help, double v) {
  return {name, help, MetricType::Counter, {Sample{{}, v}}};
}

// <proc>/stat: CPU time, start time, virtual and resident memory.
void collectStat(const std::string& procDir, const std::string& systemStat,
                 std::vector<Family>& out) {
  auto stat = readFile(procDir + "/stat");
  if (!stat) return;
  // The command name in parentheses may itself hold spaces and parentheses.
  size_t close = stat->rfind(')');
  // Searching from the end finds the parenthesis that closes the name: in "7 (a) b) S 1" the
  // fields start at "S", however the name is spelled.
  if (close == std::string::npos) return;
  std::vector<std::string_view> f = fields(std::string_view(*stat).substr(close + 1));
  // f[0] is field 3 (state): utime 14, stime 15, starttime 22, vsize 23, rss 24.
  if (f.size() < 22) return;
  // f[k] holds field k + 3, so the highest index used, 21, is field 24; the size check above
  // covers it.
  auto utime = util::parseDigits(f[11]), stime = util::parseDigits(f[12]), start = util::parseDigits(f[19]),
       vsize = util::parseDigits(f[20]), rss = util::parseDigits(f[21]);
  // All five values must parse before anything is appended, so the CPU and memory families appear
  // together or not at all.
  if (!utime || !stime || !start || !vsize || !rss) return;

  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // The kernel counts CPU time in clock ticks: with 100 ticks per second, 150 user and 100 system
  // ticks give 2.5 seconds.
  out.push_back(counter("process_cpu_seconds_total",
                        "Total user and system CPU time spent in seconds.",
                        static_cast<double>(*utime + *stime) / ticks));
  out.push_back(gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                      static_cast<double>(*vsize)));
  out.push_back(gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                      static_cast<double>(*rss) * page));

  // Start time needs a second file. If that one fails, the three families already appended stay in
  // the scrape.
  auto system = readFile(systemStat);
  if (!system) return;
  for (std::string_view line : lines(*system)) {
    std::vector<std::string_view> b = fields(line);
    if (b.size() != 2 || b[0] != "btime") continue;
    if (auto boot = util::parseDigits(b[1])) {
      // The start field counts ticks since boot: boot at 1000 and 550 ticks at 100 per second give
      // 1005.5.
      out.push_back(gauge("process_start_time_seconds",
                          "Start time of the process since unix epoch in seconds.",
                          static_cast<double>(*boot) + static_cast<double>(*start) / ticks));
    }
    // The first btime line settles the matter, even when its value did not parse.
    return;
  }
}

// The soft limit of one row of <proc>/limits; "unlimited" as 2^64 - 1.
std::optional<double> softLimit(std::string_view limits, std::string_view row) {
  for (std::string_view line : lines(limits)) {
    // Row names contain spaces, so the name is cut off as a prefix before splitting. "Max open
    // files 1024 4096 files" leaves "1024" as the first field, the soft limit.
    if (!line.starts_with(row)) continue;
    std::vector<std::string_view> f = fields(line.substr(row.size()));
    if (f.empty()) return std::nullopt;
    if (f[0] == "unlimited") return static_cast<double>(std::numeric_limits<uint64_t>::max());
    auto v = util::parseDigits(f[0]);
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  }
  return std::nullopt;
}

void collectFds(const std::string& procDir, std::vector<Family>& out) {
  // A directory that cannot be opened leaves the family out instead of reporting 0. When procDir
  // is the process's own directory, the descriptor that opendir holds is among the entries
  // counted.
  if (DIR* d = ::opendir((procDir + "/fd").c_str())) {
    int64_t n = 0;
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") ++n;
    }
    ::closedir(d);
    out.push_back(gauge("process_open_fds", "Number of open file descriptors.",
                        static_cast<double>(n)));
  }
}

void collectLimits(const std::string& procDir, std::vector<Family>& out) {
  auto limits = readFile(procDir + "/limits");
  if (!limits) return;
  // The two limits are independent: a missing or unparsable row drops its own family only.
  if (auto v = softLimit(*limits, "Max open files")) {
    out.push_back(gauge("process_max_fds", "Maximum number of open file descriptors.", *v));
  }
  if (auto v = softLimit(*limits, "Max address space")) {
    out.push_back(gauge("process_virtual_memory_max_bytes",
                        "Maximum amount of virtual memory available in bytes.", *v));
  }
}

// <proc>/net/netstat holds pairs of lines: "IpExt: <names...>" then "IpExt: <values...>".
void collectNetwork(const std::string& procDir, std::vector<Family>& out) {
  auto netstat = readFile(procDir + "/net/netstat");
  if (!netstat) return;
  std::vector<std::string_view> all = lines(*netstat);
  // Tests i + 1 because size() - 1 would wrap around for an empty file. The step is one line, not
  // two, so the pair is found wherever it starts; windows that straddle two groups fail the prefix
  // test.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    std::vector<std::string_view> names = fields(all[i]);
    std::vector<std::string_view> values = fields(all[i + 1]);
    // Equal lengths are required because names[k] is matched with values[k] by position.
    if (names.empty() || names[0] != "IpExt:" || values.empty() || values[0] != "IpExt:" ||
        names.size() != values.size()) {
      continue;
    }
    double in = 0, outBytes = 0;  // an absent field counts as 0
    for (size_t k = 1; k < names.size(); ++k) {
      auto v = util::parseDigits(values[k]);
      // One unparsable value in the row, even in a column not exported, drops both network
      // families.
      if (!v) return;
      if (names[k] == "InOctets") in = static_cast<double>(*v);
      if (names[k] == "OutOctets") outBytes = static_cast<double>(*v);
    }
    out.push_back(counter("process_network_receive_bytes_total",
                          "Number of bytes received by the process over the network.", in));
    out.push_back(counter("process_network_transmit_bytes_total",
                          "Number of bytes sent by the process over the network.", outBytes));
    return;
  }
}

}  // namespace

ProcessCollector::ProcessCollector(std::string procDir, std::string systemStat)
    : procDir_(std::move(procDir)), systemStat_(std::move(systemStat)) {}

std::vector<Family> ProcessCollector::Collect() const {
  std::vector<Family> out;
  collectStat(procDir_, systemStat_, out);
  collectFds(procDir_, out);
  collectLimits(procDir_, out);
  collectNetwork(procDir_, out);
  return out;
}

}  // namespace quarlo::metrics
