// Environment overrides, driven by explicit environments.
#include "config/env.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace quarlo::config {
namespace {

using V = std::vector<std::string>;

// An entry is split at its first "=", so "C=x=y" gives "x=y" for C. An entry without "=" defines
// nothing, and a variable set to the empty string still counts as set.
TEST(Environment, Snapshot) {
  Environment env({"A=1", "B=", "C=x=y", "NOEQUALS", "A=2", "=empty-name"});
  EXPECT_EQ(env.Lookup("A"), "1");  // the first occurrence wins
  ASSERT_TRUE(env.Lookup("B").has_value());
  EXPECT_EQ(*env.Lookup("B"), "");  // an empty value is a value
  EXPECT_EQ(env.Lookup("C"), "x=y");
  EXPECT_FALSE(env.IsSet("NOEQUALS"));
  EXPECT_FALSE(env.IsSet("D"));
}

TEST(Environment, FromProcess) {
  // PATH is set in any test environment worth the name; just check the snapshot works.
  Environment env = Environment::FromProcess();
  const char* path = std::getenv("PATH");
  // With PATH unset there is nothing to compare, and the test passes.
  if (path != nullptr) {
    EXPECT_EQ(env.Lookup("PATH"), std::string_view(path));
  }
}

// Unlike the command-line flags, this parser has no error result: whatever is not one of the six
// true spellings is false. Surrounding white space is trimmed first, including Unicode spaces in
// UTF-8, but case is not folded, so "tRUE" is false.
TEST(ParseBool, Table) {
  struct Case {
    std::string in;
    bool want;
  } cases[] = {
      {"1", true},
      {"t", true},
      {"T", true},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      {"  true ", true},
      {"\ttrue\n", true},
      {"\xc2\xa0true\xe2\x80\x83", true},  // NO-BREAK SPACE, EM SPACE
      {"0", false},
      {"f", false},
      {"F", false},
      {"FALSE", false},
      {"false", false},
      {"False", false},
      {"yes", false},
      {"on", false},
      {"tRUE", false},
      {"", false},
      {"2", false},
      {"true!", false},
      {"\xff"
       "true",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBool(c.in), c.want) << c.in;
}

// The list is read from L_0 upwards until a number is missing, whatever the order of the
// variables. No L_0 gives nullopt and not an empty list, which lets a caller tell "not set" from a
// set list. Numbers are matched as written, so L_01 is not L_1.
TEST(EnvStringArray, Table) {
  struct Case {
    V env;
    std::optional<V> want;
  } cases[] = {
      {{}, std::nullopt},
      {{"L=a"}, std::nullopt},  // the bare name is not consulted
      {{"L_1=a"}, std::nullopt},
      {{"L_0=a"}, V{"a"}},
      {{"L_0="}, V{""}},
      {{"L_0=a", "L_1=b", "L_2=c"}, V{"a", "b", "c"}},
      {{"L_1=b", "L_0=a"}, V{"a", "b"}},
      {{"L_0=a", "L_2=c"}, V{"a"}},  // a gap ends the list
      {{"L_0=a", "L_01=b"}, V{"a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(envStringArray(Environment(c.env), "L"), c.want) << fmt::format("{}", c.env);
  }
}

// A compact rendering of everything the overrides can touch.
std::string describe(const Config& c) {
  // The listen entries are joined with commas, so an empty list and a list holding one empty
  // string both render as "[]". The limit on presigned expiry is not part of this text and is
  // checked in a test of its own.
  std::string s = fmt::format(
      "level={} file={} metrics={}:{} addr={} listen=[{}] tls={},{} buckets=", c.General.LogLevel,
      c.General.LogFile, c.Metrics.Enabled, c.Metrics.Port, c.Metrics.Address,
      fmt::join(c.Network.Listen, ","), c.Network.Tls.Certificate, c.Network.Tls.Key);
  for (const auto& b : c.Buckets) {
    s += fmt::format("[{}|{}|{}", b.Name, b.Path, b.WebAccess);
    // Each entry brings its own leading "|", so a bucket without entries ends right after its web
    // access flag, as in "[c||false]".
    for (const auto& a : b.Authentication) {
      s += fmt::format("|{}:{}:{}", a.Mode, a.AccessKeyID, a.SecretAccessKey);
    }
    s += "]";
  }
  return s;
}

// The starting point for the override tests. It has two buckets, so index 2 is the first one
// beyond the file, and one authentication entry in each, so entry 1 is the first to be appended.
// Both metrics and the second bucket's web access start as true, which makes a switch to false
// visible.
Config baseConfig() {
  Config c;
  c.General.LogLevel = "warn";
  c.General.LogFile = "/q.log";
  c.Metrics.Enabled = true;
  c.Metrics.Port = 9100;
  // Three addresses, so that an override with two shows that the list is replaced and not merged.
  c.Network.Listen = {":1", ":2", ":3"};
  c.Network.Tls = {"/c.pem", "/k.pem"};
  c.Buckets.push_back({"a", "/a", false, {{"read-only", "AK1", "S1"}}});
  c.Buckets.push_back({"b", "/b", true, {{"public", "", ""}}});
  return c;
}

// This must stay equal to describe(baseConfig()); the "nothing set" row fails if the two drift
// apart.
const std::string kBase =
    "level=warn file=/q.log metrics=true:9100 addr= listen=[:1,:2,:3] tls=/c.pem,/k.pem "
    "buckets=[a|/a|false|read-only:AK1:S1][b|/b|true|public::]";

// kBase with `from` replaced by `to` (which must occur exactly once).
std::string base(const std::string& from, const std::string& to) {
  std::string s = kBase;
  size_t at = s.find(from);
  // These checks do not stop the test, since ASSERT macros need a function returning void. If the
  // text is missing, the unchanged base is returned after the failure is recorded.
  EXPECT_NE(at, std::string::npos) << from;
  // A second match would make it unclear which field a row changes. That is why rows pass some
  // context, such as "/a|false" instead of "false".
  EXPECT_EQ(s.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Signed decimal numbers are taken as they are, with no range check at this stage, so "-5" is
// stored. Text that is not a number, the empty string included, leaves the earlier value.
TEST(ApplyEnvOverrides, MaxPresignedExpires) {
  const std::string var = "QUARLO_GENERAL_MAX_PRESIGNED_EXPIRES_SECONDS=";
  struct Case {
    std::string value;
    std::int64_t want;
  } cases[] = {
      {"604800", 604800}, {"+3600", 3600}, {"-5", -5}, {"0", 0}, {"a week", 86400}, {"", 86400},
  };
  for (const auto& c : cases) {
    Config cfg = baseConfig();
    // This differs from every number in the table, so an ignored variable can be told from an
    // applied one.
    cfg.General.MaxPresignedExpiresSeconds = 86400;
    applyEnvOverrides(cfg, Environment({var + c.value}));
    EXPECT_EQ(cfg.General.MaxPresignedExpiresSeconds, c.want) << c.value;
  }
}

TEST(ApplyEnvOverrides, MetadataCacheBytes) {
  Config cfg = baseConfig();
  applyEnvOverrides(cfg, Environment({"QUARLO_GENERAL_METADATA_CACHE_BYTES=1048576"}));
  EXPECT_EQ(cfg.General.MetadataCacheBytes, 1048576);
}

TEST(ApplyEnvOverrides, SignatureV2) {
  struct Case {
    std::optional<std::string> value;  // nullopt: the variable is not set
    bool want;
  } cases[] = {
      {std::nullopt, true}, {"true", true}, {"1", true}, {"false", false}, {"0", false},
      {"off", false},       {"", false},
  };
  for (const auto& c : cases) {
    Config cfg = baseConfig();
    std::vector<std::string> vars;
    if (c.value) vars.push_back("QUARLO_GENERAL_SIGNATURE_V2=" + *c.value);
    applyEnvOverrides(cfg, Environment(vars));
    EXPECT_EQ(cfg.General.SignatureV2, c.want) << c.value.value_or("(unset)");
  }
}

// Strings are copied verbatim, spaces and empty values included. Booleans always take effect, with
// garbage turning them off, whereas a port that does not parse completely is ignored. The port is
// a signed 64-bit number: 9223372036854775807 is stored, and one more overflows and leaves 9100 in
// place.
TEST(ApplyEnvOverrides, Table) {
  // Buckets from the file can be patched at any index, even if lower ones have no variables.
  // Beyond them the walk needs every index in turn: with two buckets in the file, index 4 is
  // ignored unless 2 and 3 are set too. Authentication entries are stricter, as their walk starts
  // at 0 even in a bucket from the file: a variable for entry 1 does nothing unless entry 0 has
  // one as well.
  struct Case {
    std::string name;
    // The order of the variables does not matter: the row that lists bucket 3 before bucket 2
    // still adds c and then d.
    V env;
    // The complete rendering is compared, so a row also proves that its variables changed nothing
    // else.
    std::string want;
  } cases[] = {
      {"nothing set", {}, kBase},
      {"unrelated variables", {"HOME=/root", "QUARLO_GENERAL=x", "QUARLO_BUCKET_0=x"}, kBase},
      // Scalars.
      {"log level", {"QUARLO_GENERAL_LOGLEVEL=debug"}, base("level=warn", "level=debug")},
      {"metrics address", {"QUARLO_METRICS_ADDRESS=127.0.0.1"}, base("addr= ", "addr=127.0.0.1 ")},
      {"empty log level is a value", {"QUARLO_GENERAL_LOGLEVEL="}, base("level=warn", "level=")},
      {"log level verbatim",
       {"QUARLO_GENERAL_LOGLEVEL= Debug "},
       base("level=warn", "level= Debug ")},
      {"log file", {"QUARLO_GENERAL_LOGFILE=/x.log"}, base("file=/q.log", "file=/x.log")},
      {"metrics off by garbage", {"QUARLO_METRICS_ENABLED=yes"}, base("true:", "false:")},
      {"metrics on with spaces", {"QUARLO_METRICS_ENABLED= true "}, kBase},
      {"metrics off", {"QUARLO_METRICS_ENABLED=0"}, base("true:", "false:")},
      {"metrics empty is false", {"QUARLO_METRICS_ENABLED="}, base("true:", "false:")},
      {"port", {"QUARLO_METRICS_PORT=9200"}, base(":9100", ":9200")},
      {"port plus sign", {"QUARLO_METRICS_PORT=+9300"}, base(":9100", ":9300")},
      {"port negative", {"QUARLO_METRICS_PORT=-1"}, base(":9100", ":-1")},
      {"port zero", {"QUARLO_METRICS_PORT=0"}, base(":9100", ":0")},
      {"port int64 max",
       {"QUARLO_METRICS_PORT=9223372036854775807"},
       base(":9100", ":9223372036854775807")},
      {"port int64 min",
       {"QUARLO_METRICS_PORT=-9223372036854775808"},
       base(":9100", ":-9223372036854775808")},
      {"port overflow ignored", {"QUARLO_METRICS_PORT=9223372036854775808"}, kBase},
      {"port leading space ignored", {"QUARLO_METRICS_PORT= 9100"}, kBase},
      {"port trailing space ignored", {"QUARLO_METRICS_PORT=9200 "}, kBase},
      {"port letters ignored", {"QUARLO_METRICS_PORT=abc"}, kBase},
      {"port underscore ignored", {"QUARLO_METRICS_PORT=9_200"}, kBase},
      {"port hex ignored", {"QUARLO_METRICS_PORT=0x10"}, kBase},
      {"port empty ignored", {"QUARLO_METRICS_PORT="}, kBase},
      {"port bare sign ignored", {"QUARLO_METRICS_PORT=+"}, kBase},
      {"port double sign ignored", {"QUARLO_METRICS_PORT=+-5"}, kBase},
      {"port float ignored", {"QUARLO_METRICS_PORT=91.5"}, kBase},
      {"certificate", {"QUARLO_NETWORK_TLS_CERTIFICATE=/n.pem"}, base("tls=/c.pem", "tls=/n.pem")},
      {"empty certificate", {"QUARLO_NETWORK_TLS_CERTIFICATE="}, base("tls=/c.pem", "tls=")},
      {"key", {"QUARLO_NETWORK_TLS_KEY=/n.key"}, base(",/k.pem", ",/n.key")},
      // The listen list.
      {"listen replaced",
       {"QUARLO_NETWORK_LISTEN_0=:8", "QUARLO_NETWORK_LISTEN_1=:9"},
       base("[:1,:2,:3]", "[:8,:9]")},
      {"listen gap",
       {"QUARLO_NETWORK_LISTEN_0=:8", "QUARLO_NETWORK_LISTEN_2=:9"},
       base("[:1,:2,:3]", "[:8]")},
      {"listen without index 0", {"QUARLO_NETWORK_LISTEN_1=:9"}, kBase},
      {"listen bare name", {"QUARLO_NETWORK_LISTEN=:9"}, kBase},
      {"listen empty entry", {"QUARLO_NETWORK_LISTEN_0="}, base("[:1,:2,:3]", "[]")},
      // Buckets the file defines.
      {"bucket name", {"QUARLO_BUCKET_0_NAME=z"}, base("[a|", "[z|")},
      {"bucket path", {"QUARLO_BUCKET_1_PATH=/z"}, base("|/b|", "|/z|")},
      {"bucket webaccess", {"QUARLO_BUCKET_0_WEBACCESS=TRUE"}, base("/a|false", "/a|true")},
      {"bucket webaccess garbage", {"QUARLO_BUCKET_1_WEBACCESS=yes"}, base("/b|true", "/b|false")},
      {"secret alone",
       {"QUARLO_BUCKET_0_AUTHENTICATION_0_SECRET_ACCESS_KEY=S9"},
       base("AK1:S1", "AK1:S9")},
      {"key id alone",
       {"QUARLO_BUCKET_0_AUTHENTICATION_0_ACCESS_KEY_ID=AK9"},
       base("AK1:S1", "AK9:S1")},
      {"mode alone",
       {"QUARLO_BUCKET_1_AUTHENTICATION_0_MODE=read-write"},
       base("public::", "read-write::")},
      {"entry 1 without entry 0 ignored", {"QUARLO_BUCKET_0_AUTHENTICATION_1_MODE=public"}, kBase},
      {"entries patched and appended",
       {"QUARLO_BUCKET_0_AUTHENTICATION_0_MODE=read-write",
        "QUARLO_BUCKET_0_AUTHENTICATION_1_ACCESS_KEY_ID=AK2"},
       base("read-only:AK1:S1", "read-write:AK1:S1|:AK2:")},
      {"entry walk stops at a gap",
       {"QUARLO_BUCKET_0_AUTHENTICATION_0_MODE=public",
        "QUARLO_BUCKET_0_AUTHENTICATION_2_MODE=public"},
       base("read-only:AK1:S1", "public:AK1:S1")},
      // Buckets beyond the file.
      {"third bucket added",
       {"QUARLO_BUCKET_2_NAME=c", "QUARLO_BUCKET_2_PATH=/c",
        "QUARLO_BUCKET_2_AUTHENTICATION_0_MODE=read-write",
        "QUARLO_BUCKET_2_AUTHENTICATION_0_ACCESS_KEY_ID=AK3",
        "QUARLO_BUCKET_2_AUTHENTICATION_0_SECRET_ACCESS_KEY=S3"},
       kBase + "[c|/c|false|read-write:AK3:S3]"},
      {"index 4 without 3 ignored", {"QUARLO_BUCKET_4_NAME=e"}, kBase},
      {"indices after a gap ignored",
       {"QUARLO_BUCKET_2_NAME=c", "QUARLO_BUCKET_4_NAME=e"},
       kBase + "[c||false]"},
      {"new bucket found by path", {"QUARLO_BUCKET_2_PATH=/c"}, kBase + "[|/c|false]"},
      {"new bucket found by webaccess", {"QUARLO_BUCKET_2_WEBACCESS=1"}, kBase + "[||true]"},
      {"new bucket found by entry 0 mode",
       {"QUARLO_BUCKET_2_AUTHENTICATION_0_MODE=public"},
       kBase + "[||false|public::]"},
      {"new bucket not found by key id",
       {"QUARLO_BUCKET_2_AUTHENTICATION_0_ACCESS_KEY_ID=AK3"},
       kBase},
      {"new bucket found by name, then its key id",
       {"QUARLO_BUCKET_2_AUTHENTICATION_0_ACCESS_KEY_ID=AK3", "QUARLO_BUCKET_2_NAME=c"},
       kBase + "[c||false|:AK3:]"},
      {"two new buckets",
       {"QUARLO_BUCKET_3_NAME=d", "QUARLO_BUCKET_2_NAME=c"},
       kBase + "[c||false][d||false]"},
      {"leading zeros are other names",
       {"QUARLO_BUCKET_02_NAME=c", "QUARLO_BUCKET_00_NAME=z"},
       kBase},
      {"empty values create empty fields", {"QUARLO_BUCKET_2_NAME="}, kBase + "[||false]"},
  };
  for (const auto& c : cases) {
    // Overrides are applied in place, so each row needs a fresh copy to keep one case from
    // affecting the next.
    Config cfg = baseConfig();
    applyEnvOverrides(cfg, Environment(c.env));
    EXPECT_EQ(describe(cfg), c.want) << c.name;
  }
}

// With no buckets in the file, index 0 is already a new bucket and is found by the same walk that
// extends a longer list.
TEST(ApplyEnvOverrides, EmptyConfigGetsEverythingFromTheEnvironment) {
  Config cfg;
  applyEnvOverrides(cfg, Environment({"QUARLO_NETWORK_LISTEN_0=:9000", "QUARLO_BUCKET_0_NAME=a",
                                      "QUARLO_BUCKET_0_PATH=/a",
                                      "QUARLO_BUCKET_0_AUTHENTICATION_0_MODE=public"}));
  EXPECT_EQ(describe(cfg),
            "level= file= metrics=false:0 addr= listen=[:9000] tls=, buckets=[a|/a|false|public::]");
  // Variables alone are enough for a configuration that passes validation, with no file behind
  // them.
  EXPECT_TRUE(cfg.Validate());
}

TEST(ApplyEnvOverrides, CorsRules) {
  Config cfg = baseConfig();
  cfg.Buckets[0].Cors = {{{"https://a.example"}, {"GET"}, {}, {}, 0, false}};
  applyEnvOverrides(cfg, Environment({
                             // Rule 0 of bucket a: its methods replaced, the rest kept.
                             "QUARLO_BUCKET_0_CORS_0_ALLOWED_METHODS_0=GET",
                             "QUARLO_BUCKET_0_CORS_0_ALLOWED_METHODS_1=PUT",
                             // A new rule 1, discovered by any of its variables.
                             "QUARLO_BUCKET_0_CORS_1_ALLOWED_ORIGINS_0=*",
                             "QUARLO_BUCKET_0_CORS_1_MAX_AGE_SECONDS=60",
                             "QUARLO_BUCKET_0_CORS_1_ALLOW_CREDENTIALS=true",
                             "QUARLO_BUCKET_0_CORS_1_EXPOSE_HEADERS_0=ETag",
                             // Rules end at the first index without variables.
                             "QUARLO_BUCKET_0_CORS_3_ALLOWED_ORIGINS_0=https://late",
                             // Bucket b gets its first rule from its allow-credentials alone.
                             "QUARLO_BUCKET_1_CORS_0_ALLOW_CREDENTIALS=1",
                         }));
  ASSERT_EQ(cfg.Buckets[0].Cors.size(), 2u);
  EXPECT_EQ(cfg.Buckets[0].Cors[0].AllowedOrigins, (V{"https://a.example"}));
  EXPECT_EQ(cfg.Buckets[0].Cors[0].AllowedMethods, (V{"GET", "PUT"}));
  const CorsRule& added = cfg.Buckets[0].Cors[1];
  EXPECT_EQ(added.AllowedOrigins, (V{"*"}));
  EXPECT_TRUE(added.AllowedMethods.empty());
  EXPECT_EQ(added.ExposeHeaders, (V{"ETag"}));
  EXPECT_EQ(added.MaxAgeSeconds, 60);
  EXPECT_TRUE(added.AllowCredentials);
  ASSERT_EQ(cfg.Buckets[1].Cors.size(), 1u);
  EXPECT_TRUE(cfg.Buckets[1].Cors[0].AllowCredentials);
  // Nothing else moved, and a rule variable does not make a bucket exist.
  EXPECT_EQ(describe(cfg), kBase);
  EXPECT_FALSE(bucketEnvIndexSet(Environment({"QUARLO_BUCKET_2_CORS_0_MAX_AGE_SECONDS=1"}), 2));
}

// This is the test for whether a new bucket exists at an index, asked here for index 3 alone.
// Name, path, web access or the mode of entry 0 is enough, and presence is what counts, so an
// empty value or "0" qualifies. A key id or secret alone does not, nor does the mode of entry 1.
TEST(BucketEnvIndexSet, Table) {
  struct Case {
    V env;
    bool want;
  } cases[] = {
      {{}, false},
      {{"QUARLO_BUCKET_3_NAME=x"}, true},
      {{"QUARLO_BUCKET_3_PATH="}, true},
      {{"QUARLO_BUCKET_3_WEBACCESS=0"}, true},
      {{"QUARLO_BUCKET_3_AUTHENTICATION_0_MODE="}, true},
      {{"QUARLO_BUCKET_3_AUTHENTICATION_0_ACCESS_KEY_ID=x"}, false},
      {{"QUARLO_BUCKET_3_AUTHENTICATION_0_SECRET_ACCESS_KEY=x"}, false},
      {{"QUARLO_BUCKET_3_AUTHENTICATION_1_MODE=x"}, false},
      {{"QUARLO_BUCKET_2_NAME=x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucketEnvIndexSet(Environment(c.env), 3), c.want) << fmt::format("{}", c.env);
  }
}

}  // namespace
}  // namespace quarlo::config
