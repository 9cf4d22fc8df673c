// Config::Validate: every rule and message, in order.
#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"

namespace quarlo::config {
namespace {

// Runs Config::Validate on small configurations and checks either success or the exact error text.
// Each table case starts from a fresh passing configuration, applies one edit and hands the result
// to expectValidation, so a case states only what it changes. Validate reports a single message,
// which is why cases that break two rules at once pin down the order of the checks. The CORS table
// follows the same path with an edited rule in place of an edited configuration. The last test
// calls Validate directly, because it looks at what the call writes into the configuration.
AuthEntry ro(std::string key, std::string secret = "secret") {
  return {"read-only", std::move(key), std::move(secret)};
}
AuthEntry rw(std::string key, std::string secret = "secret") {
  return {"read-write", std::move(key), std::move(secret)};
}
// Passes the entry rules without a key or secret and claims no key id, so several buckets in one
// case can use it without clashing.
AuthEntry pub() { return {"public", "", ""}; }

// The path has a default so that only cases about the path need to pass an empty one. Fields not
// listed here, such as Cors and AbandonedUploadHours, keep their defaults until a case sets them.
Bucket bucket(std::string name, std::vector<AuthEntry> auth, std::string path = "/srv") {
  return {std::move(name), std::move(path), false, std::move(auth)};
}

// A configuration that validates: one listen address and nothing else.
Config valid() {
  Config c;
  c.Network.Listen = {":9000"};
  return c;
}

// Shared by three cases: certificate alone, key alone, and the one that sets TLS against a broken
// bucket.
const std::string kTLSMessage =
    "network.tls.certificate and network.tls.key must both be set, or both left empty to serve "
    "plain HTTP (e.g. behind a TLS-terminating reverse proxy)";

// Validates `cfg`: success when `want` is empty, otherwise exactly that message.
void expectValidation(const std::string& name, Config cfg, const std::string& want) {
  // Validate may write to the configuration (it fills LogLevel), so it runs on this by-value copy
  // and the caller's object stays unchanged.
  auto st = cfg.Validate();
  if (want.empty()) {
    // The streamed operands are evaluated only when the expectation fails, so error() is not
    // called on a successful result.
    EXPECT_TRUE(st) << name << ": " << st.error().message();
  } else {
    // Must be an ASSERT: it returns before error() is read from a result that holds none. It
    // leaves only this helper, so the remaining cases of the table still run.
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), want) << name;
  }
}

TEST(Validate, Table) {
  struct Case {
    std::string name;
    // Changes the configuration from valid() in place; whatever it leaves alone still passes.
    std::function<void(Config&)> edit;
    std::string want;  // empty: valid
  } cases[] = {
      {"listen only", [](Config&) {}, ""},
      {"no buckets at all is valid", [](Config& c) { c.Buckets.clear(); }, ""},
      {"empty listen entry is valid", [](Config& c) { c.Network.Listen = {""}; }, ""},
      // Metrics.
      {"metrics disabled, port 0",
       [](Config& c) {
         c.Metrics = {false, 0, ""};
       },
       ""},
      {"metrics enabled, port 0",
       [](Config& c) {
         // Port 0 counts as not set, which matters only once metrics are enabled; the case above
         // has the same port and passes.
         c.Metrics = {true, 0, ""};
       },
       "metrics.port is mandatory when metrics.enabled is true"},
      {"metrics check comes before listen",
       [](Config& c) {
         // Breaks the metrics rule and the listen rule together; the metrics message must come
         // out.
         c.Metrics = {true, 0, ""};
         c.Network.Listen.clear();
       },
       "metrics.port is mandatory when metrics.enabled is true"},
      {"negative port passes",
       [](Config& c) {
         // Only zero is refused. This case and the next, with 70000, show that Validate does not
         // check the port's range.
         c.Metrics = {true, -1, ""};
       },
       ""},
      {"huge port passes",
       [](Config& c) {
         c.Metrics = {true, 70000, ""};
       },
       ""},
      {"metrics address: loopback",
       [](Config& c) {
         c.Metrics = {true, 9100, "127.0.0.1"};
       },
       ""},
      {"metrics address: host name",
       [](Config& c) {
         c.Metrics = {true, 9100, "localhost"};
       },
       ""},
      {"metrics address: IPv6",
       [](Config& c) {
         // Has colons but no port, so a check that refused every address containing a colon would
         // fail here.
         c.Metrics = {true, 9100, "::1"};
       },
       ""},
      {"metrics address: bracketed IPv6",
       [](Config& c) {
         c.Metrics = {true, 9100, "[::1]"};
       },
       ""},
      {"metrics address with a port",
       [](Config& c) {
         c.Metrics = {true, 9100, "127.0.0.1:9100"};
       },
       "metrics.address must be a host name or IP address without a port (the port is "
       "metrics.port), got \"127.0.0.1:9100\""},
      {"usage interval negative",
       [](Config& c) {
         // The fourth value is the usage interval. It is checked even though metrics are disabled,
         // unlike the port and the address.
         c.Metrics = {false, 0, "", -1};
       },
       "metrics.usage_interval_seconds must not be negative, got -1"},
      {"metrics address ignored while disabled",
       [](Config& c) {
         // The same address is refused above with metrics enabled.
         c.Metrics = {false, 0, "127.0.0.1:9100"};
       },
       ""},
      // Listen.
      {"no listen address", [](Config& c) { c.Network.Listen.clear(); },
       "network.listen must specify at least one address"},
      {"listen check comes before TLS",
       [](Config& c) {
         c.Network.Listen.clear();
         c.Network.Tls.Key = "/k";
       },
       "network.listen must specify at least one address"},
      // TLS.
      {"both TLS files",
       [](Config& c) {
         c.Network.Tls = {"/c", "/k"};
       },
       ""},
      {"certificate only", [](Config& c) { c.Network.Tls.Certificate = "/c"; }, kTLSMessage},
      {"key only", [](Config& c) { c.Network.Tls.Key = "/k"; }, kTLSMessage},
      {"TLS check comes before buckets",
       [](Config& c) {
         // The bucket has neither a name nor an authentication entry, yet the TLS message is
         // expected, so buckets are looked at later.
         c.Network.Tls.Key = "/k";
         c.Buckets.push_back(bucket("", {}));
       },
       kTLSMessage},
      // Bucket name and path.
      {"empty name", [](Config& c) { c.Buckets = {bucket("", {pub()})}; },
       "bucket[0]: name is mandatory"},
      {"empty name at position 1",
       [](Config& c) {
         // Positions count from zero. A bucket without a name can only be identified by its
         // position; the later rules quote the name instead.
         c.Buckets = {bucket("a", {pub()}), bucket("", {pub()})};
       },
       "bucket[1]: name is mandatory"},
      {"empty name and path reports the name", [](Config& c) { c.Buckets = {bucket("", {}, "")}; },
       "bucket[0]: name is mandatory"},
      {"duplicate name",
       [](Config& c) {
         // The two equal names are not neighbours, so each name has to be compared with all
         // earlier ones. The later bucket, at position 2, is the one reported.
         c.Buckets = {bucket("a", {pub()}), bucket("b", {pub()}), bucket("a", {pub()})};
       },
       "bucket[2]: duplicate bucket name \"a\""},
      {"duplicate without path reports the duplicate",
       [](Config& c) {
         // The second bucket also lacks a path and authentication; the duplicate name is reported
         // ahead of both.
         c.Buckets = {bucket("a", {pub()}), bucket("a", {}, "")};
       },
       "bucket[1]: duplicate bucket name \"a\""},
      {"names compare byte for byte",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()}), bucket("A", {pub()})};
       },
       ""},
      {"name quoted with escapes",
       [](Config& c) {
         // The name is three characters: q, a double quote and a newline. The message must show
         // the last two as backslash escapes, which keeps it on one line.
         c.Buckets = {bucket("q\"\n", {pub()}), bucket("q\"\n", {pub()})};
       },
       "bucket[1]: duplicate bucket name \"q\\\"\\n\""},
      {"empty path", [](Config& c) { c.Buckets = {bucket("a", {pub()}, "")}; },
       "bucket \"a\": path is mandatory"},
      {"no authentication entry", [](Config& c) { c.Buckets = {bucket("a", {})}; },
       "bucket \"a\": at least one authentication entry is required"},
      {"negative abandoned_upload_hours",
       [](Config& c) {
         // valid() has no buckets, so one must be added before Buckets[0] is touched; indexing an
         // empty vector is undefined.
         c.Buckets = {bucket("a", {pub()})};
         c.Buckets[0].AbandonedUploadHours = -1;
       },
       "bucket \"a\": abandoned_upload_hours must not be negative, got -1"},
      {"negative max_presigned_expires_seconds",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()})};
         c.General.MaxPresignedExpiresSeconds = -1;
       },
       "general.max_presigned_expires_seconds must not be negative, got -1"},
      {"negative metadata_cache_bytes",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()})};
         c.General.MetadataCacheBytes = -1;
       },
       "general.metadata_cache_bytes must not be negative, got -1"},
      {"metadata_cache_bytes 0 caches nothing",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()})};
         // Zero is the lowest accepted value; the case above shows -1 refused.
         c.General.MetadataCacheBytes = 0;
       },
       ""},
      {"max_presigned_expires_seconds of a week",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()})};
         // 7 days of 86400 seconds make 604800.
         c.General.MaxPresignedExpiresSeconds = 604800;
       },
       ""},
      {"abandoned_upload_hours 0 keeps uploads",
       [](Config& c) {
         c.Buckets = {bucket("a", {pub()})};
         c.Buckets[0].AbandonedUploadHours = 0;
       },
       ""},
      // Entries.
      {"public entry alone", [](Config& c) { c.Buckets = {bucket("a", {pub()})}; }, ""},
      {"public with key and no secret",
       [](Config& c) {
         c.Buckets = {bucket("a", {{"public", "AK", ""}})};
       },
       ""},
      {"read-only complete", [](Config& c) { c.Buckets = {bucket("a", {ro("AK")})}; }, ""},
      {"read-only without key id",
       [](Config& c) {
         // The valid public entry in front moves the faulty one to position 1, which proves that
         // the message carries the entry's index and not a constant 0.
         c.Buckets = {bucket("a", {pub(), ro("")})};
       },
       "bucket \"a\" authentication[1]: access_key_id and secret_access_key are mandatory for "
       "mode \"read-only\""},
      {"read-write without secret", [](Config& c) { c.Buckets = {bucket("a", {rw("AK", "")})}; },
       "bucket \"a\" authentication[0]: access_key_id and secret_access_key are mandatory for "
       "mode \"read-write\""},
      {"capitalised mode is invalid",
       [](Config& c) {
         c.Buckets = {bucket("a", {{"Read-Only", "AK", "S"}})};
       },
       "bucket \"a\" authentication[0]: invalid mode \"Read-Only\""},
      {"empty mode is invalid",
       [](Config& c) {
         c.Buckets = {bucket("a", {{"", "AK", "S"}})};
       },
       "bucket \"a\" authentication[0]: invalid mode \"\""},
      {"invalid mode wins over missing keys",
       [](Config& c) {
         // Key and secret are empty too, so the mode must be checked before the credentials.
         c.Buckets = {bucket("a", {{"write", "", ""}})};
       },
       "bucket \"a\" authentication[0]: invalid mode \"write\""},
      {"same key twice in one bucket",
       [](Config& c) {
         // Uniqueness holds between buckets, not within one, so a key id may appear twice here
         // even with different modes.
         c.Buckets = {bucket("a", {ro("key1"), rw("key1")})};
       },
       ""},
      {"same key in two buckets",
       [](Config& c) {
         // Bucket "a" claims key1 first. The error names the later entry, at position 1 of "b",
         // and the bucket that already holds the id.
         c.Buckets = {bucket("a", {ro("key1")}), bucket("b", {pub(), rw("key1")})};
       },
       "bucket \"b\" authentication[1]: access_key_id \"key1\" is already used by bucket \"a\"; "
       "access key IDs must be unique across all buckets"},
      {"public entry shares a key id",
       [](Config& c) {
         c.Buckets = {bucket("a", {rw("key1")}), bucket("b", {{"public", "key1", ""}})};
       },
       ""},
      {"public entry does not claim a key id",
       [](Config& c) {
         // The reverse order of the case above: the public entry comes first and even has a
         // secret, but the id stays free for bucket "b".
         c.Buckets = {bucket("a", {{"public", "key1", "x"}}), bucket("b", {rw("key1")})};
       },
       ""},
      {"first failing bucket wins",
       [](Config& c) {
         // Each bucket goes through all its rules before the next is looked at. If names were
         // checked for the whole list first, the message would be about bucket[1].
         c.Buckets = {bucket("a", {}), bucket("", {})};
       },
       "bucket \"a\": at least one authentication entry is required"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no edit carries over into the next one.
    Config cfg = valid();
    c.edit(cfg);
    expectValidation(c.name, cfg, c.want);
  }
}

TEST(Validate, CorsRules) {
  // Uses every accepted shape at once: exact values, a lone "*" and a "*" inside a longer value.
  // It serves both as the unedited first rule and as the starting point of the second.
  const CorsRule good{{"https://app.example.com", "https://*.example.com", "*"},
                      {"GET", "PUT", "POST", "DELETE", "HEAD"},
                      {"*", "x-amz-*", "Content-Type"},
                      {"ETag", "x-amz-meta-*"},
                      3000,
                      true};
  // Every expected error points at rule 1, since rule 0 is always the untouched one.
  const std::string at = "bucket \"b\" cors[1]: ";
  struct Case {
    std::string name;
    std::function<void(CorsRule&)> edit;
    std::string want;  // empty: valid
  } cases[] = {
      {"every field used", [](CorsRule&) {}, ""},
      {"only origins and methods", [](CorsRule& c) { c = {{"*"}, {"GET"}, {}, {}, 0, false}; }, ""},
      {"no origin", [](CorsRule& c) { c.AllowedOrigins.clear(); },
       at + "allowed_origins must name at least one origin"},
      {"empty origin", [](CorsRule& c) { c.AllowedOrigins = {""}; },
       at + "invalid allowed origin \"\"; an origin is not empty, has no spaces and holds at most "
            "one \"*\""},
      {"two wildcards", [](CorsRule& c) { c.AllowedOrigins = {"https://*.*.example.com"}; },
       at + "invalid allowed origin \"https://*.*.example.com\"; an origin is not empty, has no "
            "spaces and holds at most one \"*\""},
      {"origin with a space", [](CorsRule& c) { c.AllowedOrigins = {"https://a b"}; },
       at + "invalid allowed origin \"https://a b\"; an origin is not empty, has no spaces and "
            "holds at most one \"*\""},
      {"no method", [](CorsRule& c) { c.AllowedMethods.clear(); },
       at + "allowed_methods must name at least one method"},
      {"lower-case method", [](CorsRule& c) { c.AllowedMethods = {"get"}; },
       at + "invalid method \"get\"; allowed methods are GET, PUT, POST, DELETE and HEAD"},
      {"OPTIONS is no method of a rule", [](CorsRule& c) { c.AllowedMethods = {"OPTIONS"}; },
       at + "invalid method \"OPTIONS\"; allowed methods are GET, PUT, POST, DELETE and HEAD"},
      {"bad allowed header", [](CorsRule& c) { c.AllowedHeaders = {"x-a:b"}; },
       at + "invalid allowed header \"x-a:b\"; a header name holds at most one \"*\""},
      {"bad expose header", [](CorsRule& c) { c.ExposeHeaders = {"*-*"}; },
       at + "invalid expose header \"*-*\"; a header name holds at most one \"*\""},
      {"negative max age", [](CorsRule& c) { c.MaxAgeSeconds = -1; },
       at + "max_age_seconds must not be negative, got -1"},
  };
  for (const auto& c : cases) {
    Config cfg = valid();
    // The bucket itself must pass the name, path and entry rules, or their messages would hide the
    // CORS ones.
    cfg.Buckets = {bucket("b", {rw("k")})};
    // A copy, because rule 0 and the later cases need the original unedited.
    CorsRule second = good;
    c.edit(second);
    cfg.Buckets[0].Cors = {good, second};
    expectValidation(c.name, cfg, c.want);
  }
}

TEST(Validate, FillsLogLevel) {
  // Validated in place rather than through expectValidation, whose copy would take the filled
  // level with it.
  Config cfg = valid();
  ASSERT_TRUE(cfg.Validate());
  EXPECT_EQ(cfg.General.LogLevel, "info");

  // Filled even when validation then fails; a set level is left alone, spelling unchecked.
  Config bad;
  // A bare Config lacks the listen address that valid() adds, and so fails.
  EXPECT_FALSE(bad.Validate());
  EXPECT_EQ(bad.General.LogLevel, "info");
  Config odd = valid();
  odd.General.LogLevel = "Verbose";
  ASSERT_TRUE(odd.Validate());
  EXPECT_EQ(odd.General.LogLevel, "Verbose");
}

}  // namespace
}  // namespace quarlo::config
