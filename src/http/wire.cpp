/*
 * Serializes HTTP/1.1 response heads and chunk size lines by appending to the caller's string.
 * appendHead filters the handler's fields first, then adds the date and the framing, so length,
 * encoding and connection lines come from HeadFraming alone.
 */
#include "http/wire.h"

#include <ctime>

#include "http/status_text.h"
#include "util/text.h"
#include "util/timefmt.h"

namespace quarlo::http::detail {

// The view points into this thread's cache; a later call on the same thread may rewrite it.
std::string_view httpDateNow() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cached = util::formatHTTPDate(util::Clock::from_time_t(now));
    cachedSecond = now;
  }
  return cached;
}

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

namespace {

void appendUint(std::string& out, uint64_t v) {
  char buf[24];
  int i = sizeof buf;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out.append(buf + i, sizeof buf - i);
}

void appendValue(std::string& out, std::string_view v) {
  // A raw line break would end the field early and turn the rest of the value into another header
  // line.
  for (char c : v) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

void appendHead(std::string& out, int status, const util::Headers& fields, const HeadFraming& f) {
  out += "HTTP/1.1 ";
  appendUint(out, static_cast<uint64_t>(status));
  out.push_back(' ');
  std::string_view reason = statusText(status);
  out += reason.empty() ? std::string_view("status code") : reason;
  out += "\r\n";
  bool hasDate = false;
  for (const auto& [name, value] : fields.fields()) {
    if (util::equalFold(name, "Content-Length") || util::equalFold(name, "Transfer-Encoding") ||
        util::equalFold(name, "Connection") || !validFieldName(name)) {
      continue;
    }
    if (util::equalFold(name, "Date")) hasDate = true;
    out += name;
    out += ": ";
    appendValue(out, value);
    out += "\r\n";
  }
  if (!hasDate) {
    out += "Date: ";
    out += httpDateNow();
    out += "\r\n";
  }
  // Zero is a real length and is written; a negative value leaves the field out.
  if (f.contentLength >= 0) {
    out += "Content-Length: ";
    appendUint(out, static_cast<uint64_t>(f.contentLength));
    out += "\r\n";
  }
  if (f.chunked) out += "Transfer-Encoding: chunked\r\n";
  if (f.close) {
    out += "Connection: close\r\n";
  } else if (f.keepAlive10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

void appendChunkSize(std::string& out, uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[20];
  int i = sizeof buf;
  // Digits fill the buffer from its end: 6699 yields b, 2, a, 1 and reads "1a2b". The body runs at
  // least once, so 0 gives "0", the size that marks the last chunk.
  do {
    buf[--i] = kHex[n & 15];
    n >>= 4;
  } while (n);
  out.append(buf + i, sizeof buf - i);
  out += "\r\n";
}

}  // namespace quarlo::http::detail
