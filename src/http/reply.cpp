/*
 * Builds complete small responses on a ResponseWriter: header fields first, then the status, then
 * the body, because fields set after writeHeader have no effect. A redirect target is hex-escaped
 * for the header and then HTML-escaped for the link.
 */
#include "http/reply.h"

#include <string>

#include "http/status_text.h"

namespace quarlo::http {

namespace {

// A '%' passes unchanged, so existing escapes are not doubled; a space becomes "%20" and the bytes
// C3 A9 become "%C3%A9".
std::string hexEscapeNonASCII(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void replyError(ResponseWriter& w, std::string_view text, int code) {
  auto& h = w.header();
  // A length set for another body would not fit this one.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(code);
  std::string body(text);
  body.push_back('\n');
  (void)w.write(body);
}

void replyNotFound(ResponseWriter& w) { replyError(w, "404 page not found", 404); }

void replyRedirect(ResponseWriter& w, const Request& r, std::string_view location, int code) {
  std::string loc = hexEscapeNonASCII(location);
  auto& h = w.header();
  // Read before Content-Type is set below, or a GET would lose its link body.
  bool hadType = h.has("Content-Type");
  h.set("Location", loc);
  if (!hadType && (r.method == "GET" || r.method == "HEAD")) {
    h.set("Content-Type", "text/html; charset=utf-8");
  }
  w.writeHeader(code);
  if (!hadType && r.method == "GET") {
    std::string body = "<a href=\"" + htmlEscape(loc) + "\">" + std::string(statusText(code)) +
                       "</a>.\n\n";
    (void)w.write(body);
  }
}

}  // namespace quarlo::http
