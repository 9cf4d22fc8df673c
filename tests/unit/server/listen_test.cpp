#include "server/listen.h"

#include <gtest/gtest.h>

#include "config/config.h"

namespace quarlo::server {
namespace {

TEST(NormalizeListenAddr, SuppliesTheDefaultPortWhereNoneSplitsOff) {
  // The port added is 80 without TLS and 443 with it, and an address that already has a port
  // ignores the flag. In "localhost:" the colon splits off an empty port, which counts as present,
  // so nothing is added. A port name such as "http" is kept as it is.
  struct Case {
    const char* in;
    bool tls;
    const char* want;
  } cases[] = {
      {"", false, ":80"},
      {"", true, ":443"},
      {"backend", false, "backend:80"},
      {"backend", true, "backend:443"},
      {"10.0.0.1", false, "10.0.0.1:80"},
      {":9000", false, ":9000"},
      {"127.0.0.1:9000", true, "127.0.0.1:9000"},
      {"[::1]", false, "[::1]:80"},
      {"[::1]:9000", false, "[::1]:9000"},
      {"::1", false, "::1:80"},  // unbracketed IPv6: the listener refuses it later
      {"localhost:", false, "localhost:"},
      {"host:http", false, "host:http"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeListenAddr(c.in, c.tls), c.want) << c.in << " tls=" << c.tls;
  }
}

TEST(MetricsListenAddr, AddsThePortAndBracketsIPv6) {
  // The host and the port are separate settings here. A bare "::1" needs brackets, or its last
  // colon could not be told from the one before the port; an address already in brackets gets no
  // second pair.
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"", ":9100"},         {"127.0.0.1", "127.0.0.1:9100"}, {"localhost", "localhost:9100"},
      {"::1", "[::1]:9100"}, {"[::1]", "[::1]:9100"},
  };
  for (const auto& c : cases) {
    config::Metrics m;
    m.Port = 9100;
    m.Address = c.address;
    EXPECT_EQ(metricsListenAddr(m), c.want) << c.address;
  }
}

// Metrics, TLS and two listeners are all set, so that each edit below has something to change or
// turn off.
config::Config base() {
  config::Config c;
  c.Network.Listen = {"127.0.0.1:9000", ":9001"};
  c.Metrics.Enabled = true;
  c.Metrics.Port = 9100;
  c.Network.Tls.Certificate = "/a.pem";
  c.Network.Tls.Key = "/a.key";
  return c;
}

TEST(ListenConfigChanged, ComparesWhatIsFixedWhileServing) {
  struct Case {
    const char* name;
    void (*edit)(config::Config&);
    bool want;
  } cases[] = {
      {"nothing", [](config::Config&) {}, false},
      {"buckets and level",
       [](config::Config& c) {
         c.Buckets.emplace_back();
         c.General.LogLevel = "debug";
       },
       false},
      {"certificate paths",
       [](config::Config& c) {
         c.Network.Tls.Certificate = "/b.pem";
         c.Network.Tls.Key = "/b.key";
       },
       false},
      {"listen order",
       [](config::Config& c) { std::swap(c.Network.Listen[0], c.Network.Listen[1]); }, true},
      {"listen added", [](config::Config& c) { c.Network.Listen.push_back(":9002"); }, true},
      {"listen spelling", [](config::Config& c) { c.Network.Listen[1] = "0.0.0.0:9001"; }, true},
      {"metrics port", [](config::Config& c) { c.Metrics.Port = 9101; }, true},
      {"metrics off", [](config::Config& c) { c.Metrics.Enabled = false; }, true},
      {"metrics address", [](config::Config& c) { c.Metrics.Address = "127.0.0.1"; }, true},
      {"tls off", [](config::Config& c) { c.Network.Tls = {}; }, true},
  };
  const config::Config current = base();
  for (const auto& c : cases) {
    // Each case starts from a fresh base, so edits do not pile up.
    config::Config next = base();
    c.edit(next);
    EXPECT_EQ(listenConfigChanged(&current, next), c.want) << c.name;
  }
  // With no current config there is nothing to differ from, so the answer is false.
  EXPECT_FALSE(listenConfigChanged(nullptr, base()));
}

}  // namespace
}  // namespace quarlo::server
