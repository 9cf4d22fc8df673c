// Process metrics: the conventional process_* families, read from /proc at each scrape.
//
// Names, help texts and types are those of the Go client's process collector, so that
// existing dashboards work unchanged:
//   process_cpu_seconds_total              counter  user + system CPU time
//   process_open_fds                       gauge    entries of <proc>/fd
//   process_max_fds                        gauge    soft "Max open files" limit
//   process_virtual_memory_bytes           gauge    vsize of <proc>/stat
//   process_virtual_memory_max_bytes       gauge    soft "Max address space" limit
//   process_resident_memory_bytes          gauge    rss pages × page size
//   process_start_time_seconds             gauge    boot time + start ticks
//   process_network_receive_bytes_total    counter  IpExt InOctets of <proc>/net/netstat
//   process_network_transmit_bytes_total   counter  IpExt OutOctets of <proc>/net/netstat
// The network figures are those of the process's network namespace, as with the Go
// client. An "unlimited" limit is exported as 2^64 - 1. A source that cannot be read or
// parsed leaves its families out of that scrape (no error), as the Go client does.
//
// Thread-safe: Collect keeps no state and may run concurrently.
#pragma once

#include <string>
#include <vector>

#include "metrics/exposition.h"

namespace quarlo::metrics {

class ProcessCollector {
 public:
  // `procDir` is the process's /proc directory; `systemStat` the file with "btime".
  explicit ProcessCollector(std::string procDir = "/proc/self",
                            std::string systemStat = "/proc/stat");

  std::vector<Family> Collect() const;

 private:
  std::string procDir_;
  std::string systemStat_;
};

}  // namespace quarlo::metrics
