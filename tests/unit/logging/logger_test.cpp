// The record format and the level machinery.
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace quarlo::logging {
namespace {

using namespace std::chrono_literals;

// 2025-06-03T14:05:09.120000000Z: trailing zeros of the fraction are dropped.
const util::TimePoint kTime = util::TimePoint(std::chrono::seconds(1748959509)) + 120ms;
// Passed to the fixture's logger in place of the real clock, so every expected line can be built
// in advance.
util::TimePoint fixedClock() { return kTime; }

// The line a record at `level` with message "m" and the given members after msg has.
std::string line(std::string_view level, std::string_view tail, std::string_view msg = "m") {
  // Nothing is escaped here: callers pass msg and tail as they should appear in the output, and a
  // tail that isn't empty starts with its own comma.
  std::string out = "{\"time\":\"" + util::formatRFC3339Nano(kTime, false) + "\",\"level\":\"";
  out += level;
  out += "\",\"msg\":\"";
  out += msg;
  out += "\"";
  out += tail;
  out += "}\n";
  return out;
}

// Gives each test an empty in-memory sink and a logger at Trace, so no named level is filtered
// until the test raises the threshold. sink_ must stay declared before log_, whose initialiser
// uses it.
class LoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  Logger log_{Level::Trace, sink_, &fixedClock};
};

// Names are matched without regard to case and after trimming white space, and an empty or blank
// string means info. The named levels lie 4 apart, which leaves room for the values in between.
TEST(ParseLevel, Table) {
  struct Case {
    std::string in;
    int want;
  } cases[] = {
      {"trace", -8},
      {"TRACE", -8},
      {"debug", -4},
      {" Debug ", -4},
      {"\tdebug\n", -4},
      {"info", 0},
      {"INFO", 0},
      {"", 0},
      {"   ", 0},
      {"warn", 4},
      {"WARNING", 4},
      {"Warning", 4},
      {"error", 8},
      {"ERROR", 8},
      {"\xc2\xa0info\xe3\x80\x80", 0},  // Unicode spaces are white space too
  };
  for (const auto& c : cases) {
    auto got = ParseLevel(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(static_cast<int>(*got), c.want) << c.in;
  }
  struct Bad {
    // The message quotes the input before trimming and escapes what can't be printed, so a line
    // feed shows as \n and the byte 0xff as \xff.
    std::string in, message;
  } bad[] = {
      {"fatal", "unknown log level \"fatal\""},
      {" verbose ", "unknown log level \" verbose \""},  // quoted as passed in
      {"warnings", "unknown log level \"warnings\""},
      {"in fo", "unknown log level \"in fo\""},
      {"err\n", "unknown log level \"err\\n\""},
      {"\xff", "unknown log level \"\\xff\""},
  };
  for (const auto& b : bad) {
    auto got = ParseLevel(b.in);
    ASSERT_FALSE(got.has_value()) << b.in;
    EXPECT_EQ(got.error().message(), b.message);
  }
}

// A level without a name is shown as the nearest named level below it plus the distance: 2 is
// INFO+2 and -1 is DEBUG+3, from -4 + 3. Below DEBUG the offset is negative, so -6 is DEBUG-2 and
// -9 is DEBUG-5; only exactly -8 prints TRACE.
TEST(LevelString, Table) {
  struct Case {
    int level;
    std::string want;
  } cases[] = {
      {-8, "TRACE"},   {-4, "DEBUG"}, {0, "INFO"},     {4, "WARN"},
      {8, "ERROR"},    {2, "INFO+2"}, {-2, "DEBUG+2"}, {-6, "DEBUG-2"},
      {-9, "DEBUG-5"}, {5, "WARN+1"}, {12, "ERROR+4"}, {-1, "DEBUG+3"},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelString(static_cast<Level>(c.level)), c.want);
}

TEST_F(LoggerTest, LineFormatTable) {
  // Wrapping joins context and cause with a colon and a space; the quotes inside also test
  // escaping of error text.
  const util::Error wrapped =
      util::Error::Wrap("loading config", util::Error("parsing merged config: bad \"x\""));
  // The last element holds a quote and a line feed, so that list elements are shown to be escaped
  // like plain strings.
  const std::vector<std::string> listen = {"127.0.0.1:9000", ":9001", "a\"\n"};
  const std::vector<std::string> empty;
  const std::string_view views[] = {"x", "<y>"};
  const std::string owned = "v";  // Attrs are views: what they show must outlive them
  // Rules to note in the rows: floats switch to exponent form below 1e-6 and from 1e21 upwards,
  // durations are written as whole nanoseconds (1500ms gives 1500000000), and NaN and infinity
  // become error strings because JSON has no such numbers.
  struct Case {
    std::string name;
    Attr attr;
    // Left empty when the attribute should vanish, which needs both an empty key and a null value;
    // either one alone is still written.
    std::string want;  // members after msg
  } cases[] = {
      {"string", {"k", "v"}, ",\"k\":\"v\""},
      {"std::string", {"k", owned}, ",\"k\":\"v\""},
      {"empty string", {"k", ""}, ",\"k\":\"\""},
      {"quote and backslash", {"k", "a\"b\\c"}, ",\"k\":\"a\\\"b\\\\c\""},
      {"line feed, return, tab", {"k", "a\nb\rc\td"}, ",\"k\":\"a\\nb\\rc\\td\""},
      {"other control bytes",
       {"k", std::string_view("\x00\x01\x1f\x7f", 4)},
       ",\"k\":\"\\u0000\\u0001\\u001f\x7f\""},
      {"backspace and form feed", {"k", "\b\f"}, ",\"k\":\"\\u0008\\u000c\""},
      {"html characters as they are", {"k", "<a&b>"}, ",\"k\":\"<a&b>\""},
      {"line and paragraph separators",
       {"k", "\xe2\x80\xa8\xe2\x80\xa9"},
       ",\"k\":\"\\u2028\\u2029\""},
      {"valid UTF-8 kept",
       {"k", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
       ",\"k\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"invalid UTF-8 bytes",
       {"k",
        "a\xff\xc3"
        "b\xed\xa0\x80"},
       ",\"k\":\"a\\ufffd\\ufffdb\\ufffd\\ufffd\\ufffd\""},
      {"escaped key", {"k\"\n\xff", 1}, ",\"k\\\"\\n\\ufffd\":1"},
      {"int", {"k", 42}, ",\"k\":42"},
      {"negative int", {"k", -7}, ",\"k\":-7"},
      {"int64 min", {"k", std::numeric_limits<std::int64_t>::min()}, ",\"k\":-9223372036854775808"},
      {"uint64 max",
       {"k", std::numeric_limits<std::uint64_t>::max()},
       ",\"k\":18446744073709551615"},
      {"size_t", {"k", size_t{3}}, ",\"k\":3"},
      {"true", {"k", true}, ",\"k\":true"},
      {"false", {"k", false}, ",\"k\":false"},
      {"float", {"k", 1.5}, ",\"k\":1.5"},
      {"float integral", {"k", 3.0}, ",\"k\":3"},
      {"float zero", {"k", 0.0}, ",\"k\":0"},
      {"float negative zero", {"k", -0.0}, ",\"k\":-0"},
      {"float small", {"k", 0.000001}, ",\"k\":0.000001"},
      {"float tiny", {"k", 1e-7}, ",\"k\":1e-7"},
      {"float tiny fraction", {"k", -1.25e-10}, ",\"k\":-1.25e-10"},
      {"float large", {"k", 1e20}, ",\"k\":100000000000000000000"},
      {"float huge", {"k", 1e21}, ",\"k\":1e+21"},
      {"float shortest", {"k", 0.1}, ",\"k\":0.1"},
      {"float32", {"k", 0.5f}, ",\"k\":0.5"},
      {"NaN", {"k", std::nan("")}, ",\"k\":\"!ERROR:json: unsupported value: NaN\""},
      {"+Inf",
       {"k", std::numeric_limits<double>::infinity()},
       ",\"k\":\"!ERROR:json: unsupported value: +Inf\""},
      {"duration", {"k", 1500ms}, ",\"k\":1500000000"},
      {"duration ns", {"k", 7ns}, ",\"k\":7"},
      {"negative duration", {"k", -2s}, ",\"k\":-2000000000"},
      {"zero duration", {"k", 0s}, ",\"k\":0"},
      {"error",
       {"error", wrapped},
       ",\"error\":\"loading config: parsing merged config: bad \\\"x\\\"\""},
      {"list", {"listen", listen}, ",\"listen\":[\"127.0.0.1:9000\",\":9001\",\"a\\\"\\n\"]"},
      {"empty list", {"listen", empty}, ",\"listen\":[]"},
      {"list of views", {"l", std::span<const std::string_view>(views)}, ",\"l\":[\"x\",\"<y>\"]"},
      {"null", {"k", nullptr}, ",\"k\":null"},
      {"null char pointer", {"k", static_cast<const char*>(nullptr)}, ",\"k\":null"},
      {"raw JSON", {"k", RawJSON{"{\"a\":[1,2]}"}}, ",\"k\":{\"a\":[1,2]}"},
      {"time", {"t", kTime}, ",\"t\":\"" + util::formatRFC3339Nano(kTime, false) + "\""},
      {"empty key kept", {"", 1}, ",\"\":1"},
      {"empty attribute left out", {"", nullptr}, ""},
  };
  for (const auto& c : cases) {
    // Text() returns everything collected so far, so each row starts from an empty sink.
    sink_->Clear();
    log_.LogAttrs(Level::Info, "m", std::span<const Attr>(&c.attr, 1));
    EXPECT_EQ(sink_->Text(), line("INFO", c.want)) << c.name;
  }
}

TEST_F(LoggerTest, MemberOrderAndMessage) {
  // b comes before a to show that members keep the order of the call and are not sorted.
  log_.Info("quarlo starting", {{"config", "/etc/quarlo/quarlo.toml"}, {"b", 2}, {"a", 1}});
  EXPECT_EQ(sink_->Text(), line("INFO", ",\"config\":\"/etc/quarlo/quarlo.toml\",\"b\":2,\"a\":1",
                                "quarlo starting"));
  sink_->Clear();
  // A message with a line feed stays on one line.
  log_.Warn("two\nlines <&>");
  // The expected text holds a backslash and an n, not a real line feed; a raw one would split the
  // record in two.
  EXPECT_EQ(sink_->Text(), line("WARN", "", "two\\nlines <&>"));
  EXPECT_EQ(sink_->Lines().size(), 1u);
}

TEST_F(LoggerTest, TimeIsLocalRFC3339) {
  // No clock is passed, so this logger uses its default one, and the two util::now() calls must
  // enclose the time it writes.
  Logger real(Level::Info, sink_);
  const auto before = util::now();
  real.Info("x");
  const auto after = util::now();
  const std::string text = sink_->Text();
  ASSERT_EQ(text.rfind("{\"time\":\"", 0), 0u);
  // The prefix {"time":" checked above is 9 characters long, so the stamp starts at index 9 and
  // runs to the next quote.
  const size_t end = text.find('"', 9);
  const std::string stamp = text.substr(9, end - 9);
  auto t = util::parseRFC3339(stamp);
  ASSERT_TRUE(t.has_value()) << stamp;
  EXPECT_LE(before, *t);
  EXPECT_LE(*t, after);
  // Parsing alone would accept another zone or trailing zeros; formatting the parsed time again
  // must give the very same text.
  EXPECT_EQ(stamp, util::formatRFC3339Nano(*t, false));  // local zone, trimmed fraction
}

TEST_F(LoggerTest, LevelsAndThreshold) {
  // The fixture starts at Trace, so the threshold has to be raised before anything is dropped.
  log_.SetLevel(Level::Info);
  EXPECT_EQ(log_.GetLevel(), Level::Info);
  log_.Trace("t");
  log_.Debug("d");
  EXPECT_EQ(sink_->Text(), "");
  EXPECT_FALSE(log_.Enabled(Level::Trace));
  EXPECT_TRUE(log_.Enabled(Level::Info));
  log_.Info("i");
  log_.Warn("w");
  log_.Error("e");
  // Levels are compared as numbers: 2 is above Info (0) and is written as INFO+2, while -1 is
  // below it and is dropped.
  log_.Log(static_cast<Level>(2), "custom");
  log_.Log(static_cast<Level>(-1), "below");
  EXPECT_EQ(sink_->Text(), line("INFO", "", "i") + line("WARN", "", "w") + line("ERROR", "", "e") +
                               line("INFO+2", "", "custom"));
  sink_->Clear();
  log_.SetLevel(Level::Trace);
  log_.Trace("t", {{"a", 1}});
  EXPECT_EQ(sink_->Text(), line("TRACE", ",\"a\":1", "t"));
  sink_->Clear();
  log_.SetLevel(Level::Error);
  log_.Warn("w");
  log_.Error("e");
  EXPECT_EQ(sink_->Text(), line("ERROR", "", "e"));
}

// A derived logger shares its threshold with its parent in both directions: raising it on log_
// silences the child, and lowering it on the child lets log_ write again. Attributes are not
// shared, so the last line has no "a" member.
TEST_F(LoggerTest, SharedLevelAcrossDerivedLoggers) {
  Logger child = log_.With({{"a", 1}});
  log_.SetLevel(Level::Error);
  child.Info("hidden");
  EXPECT_EQ(sink_->Text(), "");
  child.SetLevel(Level::Info);
  log_.Info("shown");
  EXPECT_EQ(sink_->Text(), line("INFO", "", "shown"));
}

TEST_F(LoggerTest, WithAndGroups) {
  struct Case {
    std::string name;
    // Takes a const Logger because With and WithGroup return new loggers; log_ itself stays the
    // same from row to row.
    std::function<void(const Logger&)> run;
    std::string want;
  } cases[] = {
      {"with",
       [](const Logger& l) {
         l.With({{"a", 1}}).Info("m", {{"b", 2}});
       },
       ",\"a\":1,\"b\":2"},
      {"with twice",
       [](const Logger& l) {
         l.With({{"a", 1}}).With({{"c", "x"}}).Info("m");
       },
       ",\"a\":1,\"c\":\"x\""},
      {"with keeps copies of its values",
       [](const Logger& l) {
         // Starts as a plain copy so that the variable outlives the inner block, where it is
         // replaced.
         Logger derived = l;
         {
           std::string temp = "gone";
           util::Error err("failed");
           derived = l.With({{"s", temp}, {"error", err}});
         }
         // temp and err are already destroyed here. An Attr is only a view, so With has to have
         // stored the values itself.
         derived.Info("m");
       },
       ",\"s\":\"gone\",\"error\":\"failed\""},
      {"group without attributes is left out", [](const Logger& l) { l.WithGroup("g").Info("m"); },
       ""},
      {"group",
       [](const Logger& l) {
         l.WithGroup("g").Info("m", {{"b", 2}});
       },
       ",\"g\":{\"b\":2}"},
      {"empty group name ignored",
       [](const Logger& l) {
         // No member with an empty key is opened; the attributes stay at the outer level.
         l.WithGroup("").Info("m", {{"b", 2}});
       },
       ",\"b\":2"},
      {"with inside group",
       [](const Logger& l) {
         // WithGroup affects what is added after it, so "a" lands inside "g". Three rows below,
         // where With comes first, "a" stays outside.
         l.WithGroup("g").With({{"a", 1}}).Info("m");
       },
       ",\"g\":{\"a\":1}"},
      {"with inside group plus record",
       [](const Logger& l) {
         l.WithGroup("g").With({{"a", 1}}).Info("m", {{"b", 2}});
       },
       ",\"g\":{\"a\":1,\"b\":2}"},
      {"with before group",
       [](const Logger& l) {
         l.With({{"a", 1}}).WithGroup("g").Info("m", {{"b", 2}});
       },
       ",\"a\":1,\"g\":{\"b\":2}"},
      {"nested groups",
       [](const Logger& l) {
         l.WithGroup("g").With({{"a", 1}}).WithGroup("h").Info("m", {{"b", 2}});
       },
       ",\"g\":{\"a\":1,\"h\":{\"b\":2}}"},
      {"nested group left out when empty",
       [](const Logger& l) {
         // "h" received no members, so it is dropped, while "g" is kept for its "a".
         l.WithGroup("g").With({{"a", 1}}).WithGroup("h").Info("m");
       },
       ",\"g\":{\"a\":1}"},
      {"with of only empty attributes changes nothing",
       [](const Logger& l) {
         // Attributes that write nothing do not count as members, so "g" stays empty and
         // disappears too.
         l.WithGroup("g").With({{"", nullptr}}).Info("m");
       },
       ""},
      {"group attribute",
       [](const Logger& l) {
         l.Info("m", {Group("req", {{"a", 1}, {"b", "x"}})});
       },
       ",\"req\":{\"a\":1,\"b\":\"x\"}"},
      {"inline group attribute",
       [](const Logger& l) {
         // A group with an empty key has its members written directly into the enclosing object.
         l.Info("m", {{"z", 0}, Group("", {{"a", 1}, {"b", 2}})});
       },
       ",\"z\":0,\"a\":1,\"b\":2"},
      {"empty group attribute left out",
       [](const Logger& l) {
         l.Info("m", {{"a", 1}, Group("g", {}), {"b", 2}});
       },
       ",\"a\":1,\"b\":2"},
      {"group of empty attributes left out",
       [](const Logger& l) {
         // Emptiness is judged by what would be written: the group has one attribute, but that one
         // is left out, so the group goes with it.
         l.Info("m", {Group("g", {{"", nullptr}}), {"b", 2}});
       },
       ",\"b\":2"},
      {"nested group attributes",
       [](const Logger& l) {
         l.WithGroup("o").Info("m", {Group("g", {Group("h", {{"x", true}})})});
       },
       ",\"o\":{\"g\":{\"h\":{\"x\":true}}}"},
  };
  for (const auto& c : cases) {
    sink_->Clear();
    c.run(log_);
    EXPECT_EQ(sink_->Text(), line("INFO", c.want)) << c.name;
  }
}

// --- A disabled record allocates nothing --------------------------------------------

std::atomic<bool> gCountAllocations{false};
// Raised by the replaced operator new at the end of the file while gCountAllocations is set. The
// count covers the whole process, not just the logger. Both atomics are initialised at compile
// time, so allocations made before main can already read them.
std::atomic<long> gAllocations{0};

TEST_F(LoggerTest, DisabledRecordDoesNotAllocate) {
  // The list and the error are built before counting starts, because making them may allocate.
  const std::vector<std::string> listen = {"a", "b"};
  const util::Error err("boom");
  log_.SetLevel(Level::Info);
  gAllocations = 0;
  gCountAllocations = true;
  for (int i = 0; i < 100; ++i) {
    // Mixes strings, numbers, a duration, a list, an error and a group, since building the
    // attributes must be free of allocations as well as the dropped call.
    log_.Trace("request", {{"method", "GET"},
                           {"path", "/bucket/key"},
                           {"status", 200},
                           {"duration", 1500us},
                           {"listen", listen},
                           {"error", err},
                           Group("g", {{"x", 1.5}})});
    log_.Debug("debug");
  }
  // Counting stops before the checks, so allocations by the test framework are not included.
  gCountAllocations = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(sink_->Text(), "");

  // The counter does see allocations (so the zero above means something).
  gCountAllocations = true;
  // The object itself comes from operator new, and 100 characters are too long for the string's
  // inline storage in the usual libraries.
  auto* p = new std::string(100, 'x');
  gCountAllocations = false;
  delete p;
  EXPECT_GT(gAllocations.load(), 0);
}

// Eight threads write 500 records each through one logger. The test then checks that all 4000
// lines arrived whole and that each thread's records are in the order it wrote them; the order
// between threads is left open.
TEST(LoggerThreads, LinesNeverInterleave) {
  auto sink = std::make_shared<MemorySink>();
  Logger log(Level::Info, sink);
  constexpr int kThreads = 8, kRecords = 500;
  // A long value makes each line over 300 bytes, so a record written in pieces would be more
  // likely to show.
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) log.Info("rec", {{"t", t}, {"i", i}, {"p", payload}});
    });
  }
  for (auto& th : threads) th.join();
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  // next[t] is the record number expected next from thread t.
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    ASSERT_EQ(l.rfind("{\"time\":\"", 0), 0u) << l;
    const size_t tpos = l.find(",\"t\":");
    ASSERT_NE(tpos, std::string::npos) << l;
    // The 5 skips the characters of ,"t": and stoi stops at the comma after the number.
    const int t = std::stoi(l.substr(tpos + 5));
    const int i = std::stoi(l.substr(l.find(",\"i\":") + 5));
    EXPECT_EQ(i, next[t]++) << "records of one thread stay in order";
    // The whole payload followed by the closing brace must end the line, which fails if another
    // record cut into it.
    EXPECT_TRUE(l.ends_with(",\"p\":\"" + payload + "\"}")) << l;
  }
}

}  // namespace
}  // namespace quarlo::logging

// Counting replacements of the global allocation functions (all forms, so that every
// new/delete pair stays matched, also under AddressSanitizer).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Shared by all forms of operator new below. It takes memory from the C allocator, because using
// new in here would call itself without end. An align of 0 means that no special alignment was
// asked for.
void* countedAlloc(std::size_t n, std::size_t align = 0) {
  if (quarlo::logging::gCountAllocations.load(std::memory_order_relaxed)) {
    quarlo::logging::gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return null
  // and would then look like a failure.
  if (n == 0) n = 1;
  // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
  // requires: 100 bytes at alignment 64 become 163 / 64 * 64 = 128.
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
// The language picks this form for types whose alignment exceeds what plain new guarantees.
void* operator new(std::size_t n, std::align_val_t a) {
  return countedAlloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return countedAlloc(n, static_cast<std::size_t>(a));
}
// The nothrow form reports failure by returning null. The exception has to be caught here, since
// one leaving a noexcept function ends the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// free accepts null and releases memory from both malloc and aligned_alloc, so every delete form
// can share this body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The size is ignored, as free needs only the pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
// Called by the language when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
