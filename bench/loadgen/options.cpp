/*
 * Turns the command line into an Options value that the load loops can use without checking it
 * again for zero counts or mismatched sizes. parseOptions takes the signing keys from the
 * environment, lets flags overwrite fields one by one, and only then checks the fields against
 * each other, so the order of flags doesn't matter to those checks. Small parsers return either a
 * value or an error text, and the first error ends the parse.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <string_view>

namespace loadgen {
namespace {

// Reads an unsigned decimal with an optional binary suffix: "8m" gives 8 * 1048576 = 8388608. A
// sign or leading space is not a number, and "1.5k" fails because ".5k" is not a known suffix.
// Each count flag takes suffixes, so --keys 4k means 4096.
std::expected<uint64_t, std::string> parseCount(std::string_view flag, std::string_view v) {
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end == v.data()) {
    return std::unexpected(fmt::format("{}: not a number: \"{}\"", flag, v));
  }
  std::string_view suffix(end, v.data() + v.size());
  uint64_t scale = 1;
  if (suffix.empty()) {
  } else if (suffix == "k" || suffix == "K" || suffix == "KiB") {
    scale = uint64_t{1} << 10;
  } else if (suffix == "m" || suffix == "M" || suffix == "MiB") {
    scale = uint64_t{1} << 20;
  } else if (suffix == "g" || suffix == "G" || suffix == "GiB") {
    scale = uint64_t{1} << 30;
  } else {
    return std::unexpected(fmt::format("{}: unknown suffix in \"{}\" (k, m or g)", flag, v));
  }
  return n * scale;
}

std::expected<double, std::string> parseSeconds(std::string_view flag, std::string_view v) {
  char* end = nullptr;
  // strtod needs a terminating NUL, which a string_view doesn't promise.
  std::string s(v);
  double d = std::strtod(s.c_str(), &end);
  // The first test catches input without a number, the second trailing text such as "10s". Zero is
  // allowed.
  if (end == s.c_str() || *end != '\0' || d < 0) {
    return std::unexpected(fmt::format("{}: not a number of seconds: \"{}\"", flag, v));
  }
  return d;
}

std::expected<Op, std::string> parseOp(std::string_view v) {
  if (v == "get") return Op::kGet;
  if (v == "put") return Op::kPut;
  if (v == "head") return Op::kHead;
  if (v == "list") return Op::kList;
  return std::unexpected(fmt::format("unknown operation \"{}\" (get, put, head, list)", v));
}

// "get=70,put=30"
std::expected<std::vector<WeightedOp>, std::string> parseMix(std::string_view v) {
  // Entries keep the order given, and an operation named twice gets two entries whose weights add
  // up when one is chosen.
  std::vector<WeightedOp> mix;
  while (!v.empty()) {
    auto comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    // A trailing comma leaves nothing to parse and is accepted; an empty item between two commas
    // fails for lack of '='.
    v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      return std::unexpected(fmt::format("--mix: \"{}\" is not op=weight", item));
    }
    auto op = parseOp(item.substr(0, eq));
    if (!op) return std::unexpected("--mix: " + op.error());
    auto w = parseCount("--mix", item.substr(eq + 1));
    if (!w) return std::unexpected(w.error());
    // Entries of weight 0 are dropped, so "get=1,put=0" is a plain GET run with a mix of one
    // operation.
    if (*w > 0) mix.push_back({*op, static_cast<unsigned>(*w)});
  }
  if (mix.empty()) return std::unexpected("--mix: no operation with a weight above 0");
  return mix;
}

}  // namespace

const char* opName(Op op) {
  switch (op) {
    case Op::kGet: return "get";
    case Op::kPut: return "put";
    case Op::kHead: return "head";
    case Op::kList: return "list";
  }
  return "?";
}

// These names are also the values --payload accepts, so changing one changes the command line.
const char* payloadName(Payload p) {
  switch (p) {
    case Payload::kUnsigned: return "unsigned";
    case Payload::kSHA256: return "sha256";
    case Payload::kCRC32Trailer: return "crc32-trailer";
  }
  return "?";
}

// The defaults quoted here are written by hand and must be kept in step with the initialisers in
// Options.
const char* usageText() {
  return R"(usage: quarlo-loadgen --url http://HOST:PORT/BUCKET [options]
Closed-loop S3 load over keep-alive connections; prints one JSON object.
  --op get|put|head|list      operation (default get)
  --mix get=70,put=30         weighted mix of operations instead of --op
  --connections N             concurrent connections (default 64)
  --threads N                 event-loop threads sharing the connections (default 1)
  --duration S                measured seconds (default 10)
  --warmup S                  seconds before the measurement, not counted (default 1)
  --requests N                send exactly N requests instead (no warm-up)
  --time-limit S              cap of a --requests run (default 600)
  --request-timeout S         per-request timeout (default 300)
  --keys N                    number of keys (default 1000)
  --key-prefix P              key prefix, e.g. obj/ (default empty)
  --key-width W               digits of a key number (default 6)
  --key-fanout F              keys grouped F per directory: P<dir>/<file>
  --key-order random|seq      key choice (default random)
  --size BYTES                PUT body size, object size for --range (default 4096; k, m, g)
  --range BYTES               ranged GETs of this length at random offsets
  --list-prefix P             ListObjectsV2 prefix
  --delimiter D               ListObjectsV2 delimiter
  --max-keys N                ListObjectsV2 max-keys (default 1000)
  --access-key ID             sign with AWS SigV4 (or LOADGEN_ACCESS_KEY)
  --secret-key SECRET         (or LOADGEN_SECRET_KEY)
  --region R                  signing region (default us-east-1)
  --payload unsigned|sha256|crc32-trailer
                              PUT bodies: not hashed (default), signed by their SHA-256,
                              or aws-chunked with a CRC32 trailer
  --multipart                 each request is one multipart upload of --size bytes
  --multipart-key K           key of the multipart object (default multipart-object)
  --part-size BYTES           part size (default 8m)
  --parallel-parts N          parts uploaded at once (default 4)
  -h, --help                  this text
)";
}

std::expected<Options, std::string> parseOptions(int argc, char** argv) {
  Options o;
  // Read before the flags, so that --access-key and --secret-key override the environment.
  if (const char* v = std::getenv("LOADGEN_ACCESS_KEY")) o.accessKey = v;
  if (const char* v = std::getenv("LOADGEN_SECRET_KEY")) o.secretKey = v;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    // A request for help travels as the error text "help", which the caller has to tell apart from
    // real errors.
    if (flag == "-h" || flag == "--help") return std::unexpected(std::string("help"));
    // Handled before the check for a missing value, because this flag takes none and may come
    // last.
    if (flag == "--multipart") {
      o.multipart = true;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected(fmt::format("{}: missing value", flag));
    std::string_view v = argv[++i];
    // Generic so that one lambda serves both the unsigned and the uint64_t fields.
    auto count = [&](auto& field) -> std::expected<void, std::string> {
      auto n = parseCount(flag, v);
      if (!n) return std::unexpected(n.error());
      field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
      return {};
    };
    auto seconds = [&](double& field) -> std::expected<void, std::string> {
      auto d = parseSeconds(flag, v);
      if (!d) return std::unexpected(d.error());
      field = *d;
      return {};
    };
    // Starts out as success, so flags that merely store a string pass the common check at the end
    // of the loop.
    std::expected<void, std::string> r;
    if (flag == "--url") o.url = v;
    else if (flag == "--op") {
      auto op = parseOp(v);
      if (!op) return std::unexpected(op.error());
      // Replaces the whole mix, as --mix does, so the last of the two flags wins.
      o.mix = {{*op, 1}};
    } else if (flag == "--mix") {
      auto mix = parseMix(v);
      if (!mix) return std::unexpected(mix.error());
      o.mix = *mix;
    } else if (flag == "--connections") r = count(o.connections);
    else if (flag == "--threads") r = count(o.threads);
    else if (flag == "--duration") r = seconds(o.durationSeconds);
    else if (flag == "--warmup") r = seconds(o.warmupSeconds);
    else if (flag == "--requests") r = count(o.requests);
    else if (flag == "--time-limit") r = seconds(o.timeLimitSeconds);
    else if (flag == "--request-timeout") r = seconds(o.requestTimeoutSeconds);
    else if (flag == "--keys") r = count(o.keys);
    else if (flag == "--key-prefix") o.keyPrefix = v;
    else if (flag == "--key-width") r = count(o.keyWidth);
    else if (flag == "--key-fanout") r = count(o.keyFanout);
    else if (flag == "--key-order") {
      if (v != "random" && v != "seq") return std::unexpected("--key-order: random or seq");
      o.randomKeys = v == "random";
    } else if (flag == "--size") r = count(o.size);
    else if (flag == "--range") r = count(o.rangeSize);
    else if (flag == "--list-prefix") o.listPrefix = v;
    else if (flag == "--delimiter") o.delimiter = v;
    else if (flag == "--max-keys") r = count(o.maxKeys);
    else if (flag == "--access-key") o.accessKey = v;
    else if (flag == "--secret-key") o.secretKey = v;
    else if (flag == "--region") o.region = v;
    else if (flag == "--payload") {
      bool known = false;
      for (Payload p : {Payload::kUnsigned, Payload::kSHA256, Payload::kCRC32Trailer}) {
        if (v == payloadName(p)) {
          o.payload = p;
          known = true;
        }
      }
      if (!known) return std::unexpected("--payload: unsigned, sha256 or crc32-trailer");
    }
    else if (flag == "--multipart-key") o.multipartKey = v;
    else if (flag == "--part-size") r = count(o.partSize);
    else if (flag == "--parallel-parts") r = count(o.parallelParts);
    else return std::unexpected(fmt::format("unknown flag {}", flag));
    if (!r) return std::unexpected(r.error());
  }
  if (o.url.empty()) return std::unexpected(std::string("--url is required"));
  while (!o.url.empty() && o.url.back() == '/') o.url.pop_back();
  // The loops divide by the thread count and take numbers modulo the key count, and without a
  // connection or parallel part nothing would be sent.
  if (o.connections == 0 || o.threads == 0 || o.keys == 0 || o.parallelParts == 0) {
    return std::unexpected(
        std::string("--connections, --threads, --keys and --parallel-parts must be above 0"));
  }
  // Gives each thread of the closed loop at least one connection.
  if (o.threads > o.connections) o.threads = o.connections;
  // Compares whether each is empty, so both or neither must be set, wherever they came from.
  if (o.accessKey.empty() != o.secretKey.empty()) {
    return std::unexpected(std::string("--access-key and --secret-key go together"));
  }
  // The random offset of a ranged GET is drawn from size - rangeSize + 1 values, which must not go
  // below 1. As --size defaults to 4096, --range 8k alone is rejected.
  if (o.rangeSize > o.size) {
    return std::unexpected(std::string("--range is larger than the object (--size)"));
  }
  // The number of parts is size divided by partSize, rounded up, so the divisor can't be 0 and
  // there must be something to send.
  if (o.multipart && (o.partSize == 0 || o.size == 0)) {
    return std::unexpected(std::string("--multipart needs --size and --part-size above 0"));
  }
  if (o.payload != Payload::kUnsigned) {
    // Every request of the run carries the body's headers, so only PUTs of one body fit.
    if (!o.signedRequests() || o.multipart || o.mix.size() != 1 || o.mix[0].op != Op::kPut) {
      return std::unexpected(std::string(
          "--payload sha256 and crc32-trailer need --op put, signing and no --multipart"));
    }
  }
  // Multipart overrides --op, --mix and --connections. It runs a fixed number of uploads, never a
  // duration, so an unset --requests becomes 1.
  if (o.multipart) {
    o.mix = {{Op::kPut, 1}};
    o.connections = o.parallelParts;
    if (o.requests == 0) o.requests = 1;
  }
  return o;
}

}  // namespace loadgen
