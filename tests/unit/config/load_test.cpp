// Load: main file, include patterns, joined text, first and second pass, and the
// TOML-to-record mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "config/config.h"
#include "config/decode.h"
#include "config/env.h"
#include "config/glob.h"
#include "testing/tempdir.h"

namespace quarlo::config {
namespace {

using quarlo::testing::TempDir;

// The smallest text that validates; tests append to it.
const std::string kMinimal = "[network]\nlisten = [\":9000\"]\n";

// Builds one complete bucket table that passes validation on its own. The text ends with the
// authentication table still open, so a key appended after it without a header lands in that
// table. The name is pasted in unescaped and must not contain quotes or backslashes.
std::string bucketToml(const std::string& name) {
  return "[[bucket]]\nname = \"" + name + "\"\npath = \"/srv/" + name +
         "\"\n[[bucket.authentication]]\nmode = \"public\"\n";
}

// Keeps the order of cfg.Buckets. The Load tests give each file a bucket named after it, so this
// list shows which files were read and in what order they were joined.
std::vector<std::string> bucketNames(const Config& cfg) {
  std::vector<std::string> names;
  for (const auto& b : cfg.Buckets) names.push_back(b.Name);
  return names;
}

using V = std::vector<std::string>;

// --- TOML onto the records ---------------------------------------------------------

TEST(Decode, AllFields) {
  // The raw string starts with a line feed, so the first TOML line is empty. Every value differs
  // from its default where the default is known, so a key that was skipped would show up in the
  // checks below.
  const std::string text = R"(
[general]
include = ["a/*.toml", "/b.toml"]
loglevel = "debug"
logfile = "/var/log/quarlo.log"
max_presigned_expires_seconds = 604800
signature_v2 = false
metadata_cache_bytes = 1048576

[metrics]
enabled = true
port = 9100

[network]
listen = ["127.0.0.1:9000", ":9001", ""]
[network.tls]
certificate = "/c.pem"
key = "/k.pem"

[[bucket]]
name = "photos"
path = "/srv/photos"
webaccess = true
fsync = false
abandoned_upload_hours = 0
[[bucket.authentication]]
mode = "read-only"
access_key_id = "AK1"
secret_access_key = "S1"
[[bucket.authentication]]
mode = "public"
[[bucket.cors]]
allowed_origins = ["https://app.example.com", "https://*.example.com"]
allowed_methods = ["GET", "PUT", "POST"]
allowed_headers = ["*"]
expose_headers = ["ETag", "x-amz-meta-*"]
max_age_seconds = 3000
allow_credentials = true
[[bucket.cors]]
allowed_origins = ["*"]
allowed_methods = ["GET"]

[[bucket]]
name = "docs"
path = "/srv/docs"
authentication = [{mode = "read-write", access_key_id = "AK2", secret_access_key = "S2"}]
)";
  Config cfg;
  auto st = decodeTOML(text, cfg, DecodeScope::All);
  ASSERT_TRUE(st) << st.error().message();
  // The outer parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the comma inside the braces. A one-element list such as V{"a"} has no comma and
  // goes without them.
  EXPECT_EQ(cfg.General.Include, (V{"a/*.toml", "/b.toml"}));
  EXPECT_EQ(cfg.General.LogLevel, "debug");
  EXPECT_EQ(cfg.General.LogFile, "/var/log/quarlo.log");
  EXPECT_EQ(cfg.General.MaxPresignedExpiresSeconds, 604800);
  EXPECT_FALSE(cfg.General.SignatureV2);
  EXPECT_EQ(cfg.General.MetadataCacheBytes, 1048576);
  EXPECT_TRUE(cfg.Metrics.Enabled);
  EXPECT_EQ(cfg.Metrics.Port, 9100);
  // The empty last element must survive: decoding copies the strings as they are and leaves
  // judging them to validation.
  EXPECT_EQ(cfg.Network.Listen, (V{"127.0.0.1:9000", ":9001", ""}));
  EXPECT_EQ(cfg.Network.Tls.Certificate, "/c.pem");
  EXPECT_EQ(cfg.Network.Tls.Key, "/k.pem");
  EXPECT_TRUE(cfg.TLSEnabled());
  // ASSERT rather than EXPECT, since the lines below index the vector, and indexing past its end
  // is undefined behaviour.
  ASSERT_EQ(cfg.Buckets.size(), 2u);
  EXPECT_EQ(cfg.Buckets[0].Name, "photos");
  EXPECT_EQ(cfg.Buckets[0].Path, "/srv/photos");
  EXPECT_TRUE(cfg.Buckets[0].WebAccess);
  EXPECT_FALSE(cfg.Buckets[0].Fsync);
  // An explicit 0 has to stay 0 and not be taken for an absent key, which gives 168 as in the
  // second bucket.
  EXPECT_EQ(cfg.Buckets[0].AbandonedUploadHours, 0);
  ASSERT_EQ(cfg.Buckets[0].Authentication.size(), 2u);
  // A [[bucket.authentication]] or [[bucket.cors]] header attaches to the latest [[bucket]], so
  // both entries belong to "photos" and keep their order in the text.
  EXPECT_EQ(cfg.Buckets[0].Authentication[0].Mode, "read-only");
  EXPECT_EQ(cfg.Buckets[0].Authentication[0].AccessKeyID, "AK1");
  EXPECT_EQ(cfg.Buckets[0].Authentication[0].SecretAccessKey, "S1");
  EXPECT_EQ(cfg.Buckets[0].Authentication[1].Mode, "public");
  ASSERT_EQ(cfg.Buckets[0].Cors.size(), 2u);
  const CorsRule& rule = cfg.Buckets[0].Cors[0];
  EXPECT_EQ(rule.AllowedOrigins, (V{"https://app.example.com", "https://*.example.com"}));
  EXPECT_EQ(rule.AllowedMethods, (V{"GET", "PUT", "POST"}));
  EXPECT_EQ(rule.AllowedHeaders, (V{"*"}));
  EXPECT_EQ(rule.ExposeHeaders, (V{"ETag", "x-amz-meta-*"}));
  EXPECT_EQ(rule.MaxAgeSeconds, 3000);
  EXPECT_TRUE(rule.AllowCredentials);
  EXPECT_EQ(cfg.Buckets[0].Cors[1].AllowedOrigins, (V{"*"}));
  // Each rule starts from fresh defaults: the 3000 seconds and the credentials flag of the first
  // rule must not carry over to the second.
  EXPECT_EQ(cfg.Buckets[0].Cors[1].MaxAgeSeconds, 0);
  EXPECT_FALSE(cfg.Buckets[0].Cors[1].AllowCredentials);
  EXPECT_TRUE(cfg.Buckets[1].Cors.empty());
  EXPECT_EQ(cfg.Buckets[1].Name, "docs");
  EXPECT_FALSE(cfg.Buckets[1].WebAccess);
  EXPECT_TRUE(cfg.Buckets[1].Fsync);  // writes are durable unless a bucket opts out
  EXPECT_EQ(cfg.Buckets[1].AbandonedUploadHours, 168);
  // This bucket writes its credentials as an inline array of tables, which must fill the same
  // records as the [[bucket.authentication]] form.
  ASSERT_EQ(cfg.Buckets[1].Authentication.size(), 1u);
  EXPECT_EQ(cfg.Buckets[1].Authentication[0].AccessKeyID, "AK2");
}

// These are the defaults of decoding alone. Validation does not run here, so LogLevel stays empty;
// it becomes "info" only when the text goes through Load.
TEST(Decode, DefaultsWhenAbsent) {
  Config cfg;
  ASSERT_TRUE(decodeTOML(kMinimal, cfg, DecodeScope::All));
  EXPECT_FALSE(cfg.Metrics.Enabled);
  EXPECT_EQ(cfg.Metrics.Port, 0);
  EXPECT_EQ(cfg.General.MaxPresignedExpiresSeconds, 0);  // no limit but the clock's range
  EXPECT_TRUE(cfg.General.SignatureV2);
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(cfg.General.MetadataCacheBytes, 64 << 20);
  EXPECT_TRUE(cfg.Buckets.empty());
  EXPECT_TRUE(cfg.General.LogLevel.empty());
  EXPECT_FALSE(cfg.TLSEnabled());
}

// Keys match without regard to letter case, but every character must still be there. In the Kelvin
// sign case the literal is split because a hex escape takes in all hex digits that follow, and the
// "e" of "evel" would be read as part of \xaa.
TEST(Decode, KeyMatching) {
  struct Case {
    std::string text;
    std::string wantLevel;
  } cases[] = {
      {"[general]\nloglevel = \"debug\"\n", "debug"},
      {"[general]\nLOGLEVEL = \"debug\"\n", "debug"},
      {"[general]\nLogLevel = \"debug\"\n", "debug"},
      {"[GENERAL]\nLogLevel = \"debug\"\n", "debug"},
      {"[general]\n\"log\xe2\x84\xaa"
       "evel\" = \"x\"\n",
       ""},  // no 'k' in loglevel: no match
      {"[general]\nlogleve = \"debug\"\n", ""},
      {"[general]\nlog_level = \"debug\"\n", ""},
      // Both spellings: the exact key wins whatever the order.
      {"[general]\nLOGLEVEL = \"upper\"\nloglevel = \"exact\"\n", "exact"},
      {"[general]\nloglevel = \"exact\"\nLOGLEVEL = \"upper\"\n", "exact"},
  };
  // A new Config for each case keeps a level set by one case from hiding a failed match in the
  // next. A key that does not match is no error, so decoding must succeed even where the wanted
  // level is empty.
  for (const auto& c : cases) {
    Config cfg;
    auto st = decodeTOML(c.text, cfg, DecodeScope::All);
    ASSERT_TRUE(st) << c.text << st.error().message();
    EXPECT_EQ(cfg.General.LogLevel, c.wantLevel) << c.text;
  }
  // Nested tables and arrays of tables match the same way.
  Config cfg;
  // TOML itself is case-sensitive, so [Network] and [NETWORK.Tls] are two separate tables to the
  // parser. Both must end up in the one cfg.Network record, the second adding Tls without clearing
  // the Listen set by the first.
  ASSERT_TRUE(
      decodeTOML("[Network]\nLISTEN = [\"a\"]\n[NETWORK.Tls]\nCertificate = \"c\"\n"
                 "[[Bucket]]\nNAME = \"b\"\n[[Bucket.Authentication]]\nAccess_Key_ID = \"k\"\n",
                 cfg, DecodeScope::All));
  EXPECT_EQ(cfg.Network.Listen, V{"a"});
  EXPECT_EQ(cfg.Network.Tls.Certificate, "c");
  ASSERT_EQ(cfg.Buckets.size(), 1u);
  EXPECT_EQ(cfg.Buckets[0].Name, "b");
  ASSERT_EQ(cfg.Buckets[0].Authentication.size(), 1u);
  EXPECT_EQ(cfg.Buckets[0].Authentication[0].AccessKeyID, "k");
}

// Comparison uses Unicode case folding, not just ASCII: U+212A folds to "k" and U+017F folds to
// "s". The first takes three bytes in UTF-8 and the second two, so equal keys can differ in byte
// length and a check on size first would be wrong.
TEST(Decode, KeyEqualFold) {
  EXPECT_TRUE(keyEqualFold("access_key_id", "access_key_id"));
  EXPECT_TRUE(keyEqualFold("ACCESS_KEY_ID", "access_key_id"));
  EXPECT_TRUE(
      keyEqualFold("access_\xe2\x84\xaa"
                   "ey_id",
                   "access_key_id"));  // Kelvin sign
  EXPECT_TRUE(
      keyEqualFold("\xc5\xbf"
                   "ecret_access_key",
                   "secret_access_key"));  // long s
  EXPECT_FALSE(keyEqualFold("accesskeyid", "access_key_id"));
  // One character short and one too many: a match on a common prefix is not enough in either
  // direction.
  EXPECT_FALSE(keyEqualFold("access_key_i", "access_key_id"));
  EXPECT_FALSE(keyEqualFold("access_key_idx", "access_key_id"));
  // A lone 0xff is not valid UTF-8; it has to compare unequal without failing.
  EXPECT_FALSE(keyEqualFold("\xff", "a"));
}

// An unknown table is reported as a whole, so the list has "extra" and not "extra.x", and
// "network.future" and not "network.future.a". The list is sorted by path: "general.colour"
// precedes [extra] in the text but follows "extra" here.
TEST(Decode, UnknownKeysIgnored) {
  Config cfg;
  auto st = decodeTOML(
      "colour = \"blue\"\n[general]\ncolour = 5\n[extra]\nx = [1, 2]\n[network]\nlisten = "
      "[\"a\"]\nfuture = {a = 1}\n[[bucket]]\nname = \"b\"\nquota = 10\n",
      cfg, DecodeScope::All);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(cfg.Network.Listen, V{"a"});
  ASSERT_EQ(cfg.Buckets.size(), 1u);
  // Ignored, but each is reported once, by its path; known keys in any letter case are
  // not unknown.
  EXPECT_EQ(cfg.UnknownKeys,
            (V{"bucket.quota", "colour", "extra", "general.colour", "network.future"}));
}

// Paths carry no array index, so a misspelt key in the second bucket reads "bucket.fsyncc" just as
// it would in the first. The cases with an empty list guard against the opposite mistake, known
// keys being reported.
TEST(Decode, UnknownKeysAtEveryDepth) {
  struct Case {
    std::string text;
    V want;
  } cases[] = {
      {"[metrics]\nenable = true\n", {"metrics.enable"}},
      {"[METRICS]\nEnabled = true\nADDRESS = \"::1\"\n", {}},
      {"[network.tls]\ncert = \"x\"\n", {"network.tls.cert"}},
      {"[[bucket]]\nname = \"a\"\n[[bucket.authentication]]\nmdoe = \"public\"\n"
       "[[bucket]]\nfsyncc = false\n",
       {"bucket.authentication.mdoe", "bucket.fsyncc"}},
      {"[[bucket]]\nauthentication = [{mode = \"public\", key = \"k\"}]\n",
       {"bucket.authentication.key"}},
      {"[general]\nloglevel = \"info\"\n", {}},
  };
  for (const auto& c : cases) {
    Config cfg;
    auto st = decodeTOML(c.text, cfg, DecodeScope::All);
    ASSERT_TRUE(st) << c.text << st.error().message();
    EXPECT_EQ(cfg.UnknownKeys, c.want) << c.text;
  }
}

TEST(Decode, WrongTypesAreErrors) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[metrics]\nport = \"9100\"\n",
       "toml: line 2 (last key \"metrics.port\"): incompatible types: TOML value has type "
       "string; destination has type integer"},
      {"[metrics]\nenabled = \"true\"\n",
       "toml: line 2 (last key \"metrics.enabled\"): incompatible types: TOML value has type "
       "string; destination has type boolean"},
      {"[general]\nsignature_v2 = \"off\"\n",
       "toml: line 2 (last key \"general.signature_v2\"): incompatible types: TOML value has "
       "type string; destination has type boolean"},
      {"[metrics]\nport = 9100.0\n",
       "toml: line 2 (last key \"metrics.port\"): incompatible types: TOML value has type "
       "float; destination has type integer"},
      {"[network]\nlisten = \":9000\"\n",
       "toml: line 2 (last key \"network.listen\"): incompatible types: TOML value has type "
       "string; destination has type array"},
      {"[network]\nlisten = {a = 1}\n",
       "toml: line 2 (last key \"network.listen\"): incompatible types: TOML value has type "
       "table; destination has type array"},
      {"[network]\nlisten = [\"a\",\n  1]\n",
       "toml: line 3 (last key \"network.listen\"): incompatible types: TOML value has type "
       "integer; destination has type string"},
      {"[network]\ntls = \"x\"\n",
       "toml: line 2 (last key \"network.tls\"): incompatible types: TOML value has type "
       "string; destination has type table"},
      {"general = 1\n",
       "toml: line 1 (last key \"general\"): incompatible types: TOML value has type integer; "
       "destination has type table"},
      {"[bucket]\nname = \"a\"\n",
       "toml: line 1 (last key \"bucket\"): incompatible types: TOML value has type table; "
       "destination has type array of tables"},
      {"bucket = [1]\n",
       "toml: line 1 (last key \"bucket\"): incompatible types: TOML value has type integer; "
       "destination has type table"},
      {"[[bucket]]\nname = 1\n",
       "toml: line 2 (last key \"bucket.name\"): incompatible types: TOML value has type "
       "integer; destination has type string"},
      {"[[bucket]]\nwebaccess = 1\n",
       "toml: line 2 (last key \"bucket.webaccess\"): incompatible types: TOML value has type "
       "integer; destination has type boolean"},
      {"[[bucket]]\n[[bucket.authentication]]\nmode = true\n",
       "toml: line 3 (last key \"bucket.authentication.mode\"): incompatible types: TOML value "
       "has type boolean; destination has type string"},
      {"[general]\nLogLevel = 2024-01-01\n",
       "toml: line 2 (last key \"general.LogLevel\"): incompatible types: TOML value has type "
       "date; destination has type string"},
  };
  for (const auto& c : cases) {
    Config cfg;
    auto st = decodeTOML(c.text, cfg, DecodeScope::All);
    ASSERT_FALSE(st) << c.text;
    // The whole message is compared, so any change of wording in the decoder has to be made in the
    // table above too.
    EXPECT_EQ(st.error().message(), c.want) << c.text;
  }
}

TEST(Decode, SyntaxErrorsNameTheLine) {
  Config cfg;
  auto st = decodeTOML("[general]\nloglevel = \"info\"\nbroken =\n", cfg, DecodeScope::All);
  ASSERT_FALSE(st);
  // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
  // column and the wording after it are left open.
  EXPECT_EQ(st.error().message().rfind("toml: line 3, column ", 0), 0u) << st.error().message();
}

// Load runs this scope on the main file to learn its include list before the other files are
// joined. Errors in other tables must wait, because the second pass decodes the complete text
// anyway.
TEST(Decode, GeneralOnlySkipsOtherTables) {
  Config cfg;
  // Wrong types outside `general` pass the first pass...
  auto st = decodeTOML("[general]\ninclude = [\"x\"]\n[metrics]\nport = \"no\"\n[[bucket]]\n", cfg,
                       DecodeScope::GeneralOnly);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(cfg.General.Include, V{"x"});
  EXPECT_EQ(cfg.Metrics.Port, 0);
  EXPECT_TRUE(cfg.Buckets.empty());
  // ...but the whole text must still be TOML, and `general` must decode.
  EXPECT_FALSE(decodeTOML("[general]\n[metrics]\nport = \n", cfg, DecodeScope::GeneralOnly));
  // Inside the general table the type rules hold in full, so a bare string where a list belongs
  // already fails in this scope.
  EXPECT_FALSE(decodeTOML("[general]\ninclude = \"x\"\n", cfg, DecodeScope::GeneralOnly));
}

// --- Load ----------------------------------------------------------------------------

class LoadTest : public ::testing::Test {
 protected:
  // Environment is built from the "NAME=value" entries a test passes in, which lets each test
  // state its overrides next to the file text it writes.
  util::Result<Config> load(const std::string& path, const std::vector<std::string>& env = {}) {
    return Load(path, Environment(env));
  }
  // gtest constructs a new fixture for every TEST_F, so each test works with its own TempDir.
  // Files written within one test stay for its later load calls.
  TempDir dir_;
};

TEST_F(LoadTest, MainFileAlone) {
  auto path = dir_.write("quarlo.toml", kMinimal + bucketToml("a"));
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Network.Listen, V{":9000"});
  EXPECT_EQ(bucketNames(*cfg), V{"a"});
  EXPECT_EQ(cfg->General.LogLevel, "info");  // filled by validation
}

TEST_F(LoadTest, IncludesInSortedOrder) {
  // The relative pattern is resolved against the directory of the main file, so conf.d is looked
  // up next to quarlo.toml.
  auto path = dir_.write(
      "quarlo.toml", "[general]\ninclude = [\"conf.d/*.toml\"]\n" + kMinimal + bucketToml("main"));
  // Created in an order unlike the sorted one; 'B' (0x42) sorts before 'a' (0x61).
  dir_.write("conf.d/b.toml", bucketToml("b"));
  dir_.write("conf.d/a.toml", bucketToml("a"));
  dir_.write("conf.d/B.toml", bucketToml("B"));
  // Unlike in a shell, "*" matches a leading dot here. The dot (0x2e) also sorts before "B"
  // (0x42), which puts "hidden" first among the included files.
  dir_.write("conf.d/.hidden.toml", bucketToml("hidden"));
  dir_.write("conf.d/skip.txt", bucketToml("txt"));
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  // The main file's own bucket comes first because included text is appended after the main text.
  EXPECT_EQ(bucketNames(*cfg), (V{"main", "hidden", "B", "a", "b"}));
}

TEST_F(LoadTest, PatternsInListOrderAcrossLevels) {
  // Sorting applies within one pattern, not across the list: z1 comes first because its pattern
  // does, though "z" sorts after "p" and "q". The second pattern has wildcards in two directory
  // levels and yields p/c, q/a, q/b. A pattern that matches nothing is not an error.
  auto path = dir_.write(
      "etc/quarlo.toml",
      "[general]\ninclude = [\"z/*.toml\", \"*/*/x.toml\", \"nothing/*.toml\"]\n" + kMinimal);
  dir_.write("etc/z/1.toml", bucketToml("z1"));
  dir_.write("etc/q/b/x.toml", bucketToml("qb"));
  dir_.write("etc/q/a/x.toml", bucketToml("qa"));
  dir_.write("etc/p/c/x.toml", bucketToml("pc"));
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), (V{"z1", "pc", "qa", "qb"}));
}

TEST_F(LoadTest, AbsolutePatternIsNotJoined) {
  // The file lies outside etc, the directory of the main file. If the absolute pattern were joined
  // to that directory it would match nothing, and the bucket list would come back empty.
  dir_.write("elsewhere/extra.toml", bucketToml("abs"));
  auto path = dir_.write("etc/quarlo.toml", "[general]\ninclude = [\"" +
                                                (dir_ / "elsewhere/*.toml") + "\"]\n" + kMinimal);
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"abs"});
}

TEST_F(LoadTest, RelativeMainFileUsesCurrentDirectory) {
  dir_.write("quarlo.toml", "[general]\ninclude = [\"*.inc\"]\n" + kMinimal);
  dir_.write("x.inc", bucketToml("x"));
  // The working directory belongs to the whole process, so it is saved first and restored straight
  // after load. The restore must come before the check of cfg, since a failing ASSERT returns from
  // the test and would leave later tests in the temporary directory.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  auto cfg = load("quarlo.toml");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"x"});
}

TEST_F(LoadTest, JoinedTextSemantics) {
  // Keys at the top of an included file belong to the table left open before them.
  auto path = dir_.write("quarlo.toml", "[general]\ninclude = [\"inc/*.toml\"]\n" + kMinimal +
                                            "[[bucket]]\nname = \"a\"\npath = \"/p\"\n"
                                            "[[bucket.authentication]]\nmode = \"public\"\n");
  // This file has no header of its own. A line feed between the files does not close a TOML table,
  // so the key goes into the last authentication entry of the main file.
  dir_.write("inc/1.toml", "secret_access_key = \"from-include\"\n");
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  ASSERT_EQ(cfg->Buckets.size(), 1u);
  EXPECT_EQ(cfg->Buckets[0].Authentication[0].SecretAccessKey, "from-include");
}

TEST_F(LoadTest, TopKeysOfIncludeFillLastBucket) {
  // The authentication is written inline so that the table left open at the end is the bucket
  // itself. With a [[bucket.authentication]] header the name would land in that entry instead. The
  // missing name does not stop the first pass, which decodes only the general table; validation
  // sees the joined text, where the name is present.
  auto path = dir_.write("quarlo.toml", "[general]\ninclude = [\"name.toml\"]\n" + kMinimal +
                                            "[[bucket]]\npath = \"/p\"\nauthentication = "
                                            "[{mode = \"public\"}]\n");
  dir_.write("name.toml", "name = \"late\"\n");
  auto cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"late"});

  // Redefining the name is a TOML error of the second pass.
  auto path2 = dir_.write("second.toml", "[general]\ninclude = [\"name.toml\"]\n" + kMinimal +
                                             "[[bucket]]\nname = \"early\"\npath = \"/p\"\n"
                                             "authentication = [{mode = \"public\"}]\n");
  auto bad = load(path2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("parsing merged config: toml: line ", 0), 0u)
      << bad.error().message();
}

TEST_F(LoadTest, DuplicateTablesAcrossFilesFail) {
  auto path = dir_.write("quarlo.toml", "[general]\ninclude = [\"net.toml\"]\n" + kMinimal);
  // TOML forbids defining a table twice, so an included file cannot reopen [network] to change or
  // extend it. Each file is valid alone, and the clash appears only in the joined text.
  dir_.write("net.toml", "[network]\nlisten = [\":1\"]\n");
  auto cfg = load(path);
  ASSERT_FALSE(cfg);
  // Lines count in the joined text: 4 lines of main text, the joining line feed (an
  // empty line 5), then the included file from line 6.
  EXPECT_EQ(cfg.error().message().rfind("parsing merged config: toml: line 6, column ", 0), 0u)
      << cfg.error().message();
}

TEST_F(LoadTest, ErrorLineCountsJoinedText) {
  auto path = dir_.write("quarlo.toml", "[general]\ninclude = [\"bad.toml\"]\n" + kMinimal);
  dir_.write("bad.toml", "[metrics]\nenabled = true\nport = \"9100\"\n");
  auto cfg = load(path);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "parsing merged config: toml: line 8 (last key \"metrics.port\"): incompatible types: "
            "TOML value has type string; destination has type integer");
}

TEST_F(LoadTest, SameFileMatchedTwiceIsAppendedTwice) {
  auto path = dir_.write("quarlo.toml",
                         "[general]\ninclude = [\"inc/*.toml\", \"inc/a.toml\"]\n" + kMinimal);
  // Matches are not made unique across patterns, so the text holds this bucket twice. Repeated
  // [[bucket]] headers are valid TOML, so parsing succeeds and validation rejects the second copy,
  // index 1 counted from zero.
  dir_.write("inc/a.toml", bucketToml("a"));
  auto cfg = load(path);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), "bucket[1]: duplicate bucket name \"a\"");
}

TEST_F(LoadTest, IncludesDoNotNest) {
  // The included file has a `general` table with its own include list (the main file has
  // none, so the tables do not clash); that list is decoded but never expanded.
  dir_.write("inc.toml", "[general]\ninclude = [\"inner.toml\"]\n" + bucketToml("two"));
  dir_.write("inner.toml", bucketToml("never"));
  auto path = dir_.write("quarlo.toml", kMinimal);
  // The list from the environment takes effect between the two passes, and its relative entry is
  // resolved against the main file's directory like one from the file.
  auto cfg = load(path, {"QUARLO_GENERAL_INCLUDE_0=inc.toml"});
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"two"});
  // The final record shows the list decoded from the joined text, not the one from the variable
  // that selected the files.
  EXPECT_EQ(cfg->General.Include, V{"inner.toml"});
}

TEST_F(LoadTest, EnvironmentListReplacesIncludes) {
  auto path = dir_.write("quarlo.toml",
                         "[general]\ninclude = [\"a.toml\", \"b.toml\", \"c.toml\"]\n" + kMinimal);
  for (const char* n : {"a", "b", "c", "d", "e"})
    dir_.write(std::string(n) + ".toml", bucketToml(n));
  // One variable replaces the whole list of the file. Overriding element by element would have
  // given d, b, c here.
  auto cfg = load(path, {"QUARLO_GENERAL_INCLUDE_0=d.toml"});
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"d"});
  // A gap ends the list; the bare name is not consulted.
  cfg = load(path, {"QUARLO_GENERAL_INCLUDE_0=e.toml", "QUARLO_GENERAL_INCLUDE_2=d.toml",
                    "QUARLO_GENERAL_INCLUDE=a.toml"});
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), V{"e"});
  // Without the variables the file's list stays.
  cfg = load(path);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), (V{"a", "b", "c"}));
}

TEST_F(LoadTest, EnvironmentOverridesAndValidationRun) {
  auto path = dir_.write("quarlo.toml", kMinimal + bucketToml("a"));
  // Index 1 is one past the file's only bucket, so these variables add a new record and leave
  // bucket 0 alone, unlike the include list, which they replace. The empty log level variable ends
  // as "info", because validation runs after the overrides.
  auto cfg =
      load(path, {"QUARLO_GENERAL_LOGLEVEL=", "QUARLO_BUCKET_1_NAME=b", "QUARLO_BUCKET_1_PATH=/b",
                  "QUARLO_BUCKET_1_AUTHENTICATION_0_MODE=public"});
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(bucketNames(*cfg), (V{"a", "b"}));
  EXPECT_EQ(cfg->General.LogLevel, "info");
  // Validation errors come back without a prefix.
  auto bad = load(path, {"QUARLO_BUCKET_1_NAME=a"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bucket[1]: duplicate bucket name \"a\"");
}

// Each stage of Load puts its own prefix on the error, so the message tells whether reading, the
// first pass, a pattern, an included file or the second pass failed.
TEST_F(LoadTest, Failures) {
  const std::string missing = dir_ / "missing.toml";
  auto cfg = load(missing);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "reading config " + missing + ": open " + missing + ": No such file or directory");
  // The prefix must not hide the cause: the errno of the failed open stays available to callers.
  EXPECT_EQ(cfg.error().errnum(), ENOENT);

  // First pass: not TOML, or a wrong type in `general`.
  auto notToml = dir_.write("nottoml.toml", "[general\n");
  cfg = load(notToml);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message().rfind("parsing config " + notToml + ": toml: line 1, column ", 0),
            0u)
      << cfg.error().message();
  auto badGeneral = dir_.write("badgeneral.toml", "[general]\nloglevel = 1\n" + kMinimal);
  cfg = load(badGeneral);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "parsing config " + badGeneral +
                ": toml: line 2 (last key \"general.loglevel\"): incompatible types: TOML value "
                "has type integer; destination has type string");

  // A wrong type elsewhere in the main file fails only the second pass.
  auto badPort = dir_.write("badport.toml", kMinimal + "[metrics]\nport = \"x\"\n");
  cfg = load(badPort);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message().rfind("parsing merged config: toml: line 4 (last key ", 0), 0u)
      << cfg.error().message();

  // Malformed pattern: quoted as resolved against the base directory.
  auto badPattern =
      dir_.write("badpattern.toml", "[general]\ninclude = [\"conf.d/[\"]\n" + kMinimal);
  // The bracket is never closed. The directory conf.d does not exist either, yet the pattern must
  // be reported as malformed and not pass as one without matches.
  cfg = load(badPattern);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            "invalid include pattern \"" + (dir_ / "conf.d/[") + "\": syntax error in pattern");
  EXPECT_TRUE(cfg.error().Is(ErrBadPattern));

  // A matched directory cannot be read.
  dir_.mkdir("dir.toml");
  auto onlyDir = dir_.write("onlydir.toml", "[general]\ninclude = [\"dir.*\"]\n" + kMinimal);
  cfg = load(onlyDir);
  ASSERT_FALSE(cfg);
  const std::string dirPath = dir_ / "dir.toml";
  // The message says "read" and not "open", because on Linux a directory can be opened for reading
  // and only the read fails, with EISDIR.
  EXPECT_EQ(cfg.error().message(),
            "reading included config " + dirPath + ": read " + dirPath + ": Is a directory");
  EXPECT_EQ(cfg.error().errnum(), EISDIR);
}

TEST_F(LoadTest, DanglingIncludeFailsToRead) {
  auto path = dir_.write("quarlo.toml", "[general]\ninclude = [\"link.toml\"]\n" + kMinimal);
  // symlink does not check its target, so the link exists while the file it names does not. The
  // link still counts as a match and the read then fails; skipping it would silently drop
  // configuration the user asked for.
  ASSERT_EQ(::symlink("nowhere.toml", (dir_ / "link.toml").c_str()), 0);
  auto cfg = load(path);
  ASSERT_FALSE(cfg);
  const std::string link = dir_ / "link.toml";
  EXPECT_EQ(cfg.error().message(),
            "reading included config " + link + ": open " + link + ": No such file or directory");
}

TEST_F(LoadTest, EmptyOrMissingLogLevelBecomesInfo) {
  // An absent general table and an explicit empty level must give the same result. The same file
  // name is used in both rounds, which relies on write replacing the old content: a second
  // [network] table in it would not parse.
  for (const std::string& general : {std::string(), std::string("[general]\nloglevel = \"\"\n")}) {
    auto path = dir_.write("quarlo.toml", general + kMinimal);
    auto cfg = load(path);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->General.LogLevel, "info");
  }
}

}  // namespace
}  // namespace quarlo::config
