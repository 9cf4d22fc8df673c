/*
 * Splits a multipart/form-data body into its small leading fields and a streamed file. The body is
 * pulled through fill() into one buffer, whose consumed front part is dropped on the next refill,
 * so memory stays bounded however large the file is. readHead() must run first: it collects fields
 * until it meets the file part and leaves the position on the file's first byte, from where read()
 * takes over. Both depend on one search for the delimiter, and both keep back the tail of the
 * buffer that might be the start of a delimiter still arriving.
 */
#include "s3api/form_data.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace quarlo::s3api {

const util::Error ErrFormMalformed("malformed multipart/form-data body");
const util::Error ErrFormTooLarge("form fields before the file are too large");

namespace {

constexpr size_t kReadChunk = 64 * 1024;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `name` in a header value "type; a=b; c="d"" ("" when absent);
// quoted values lose their quotes and backslash escapes.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
  // Whatever precedes the first semicolon is the header's main value and is skipped; without a
  // semicolon there are no parameters.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed(value.substr(i, eq - i));
    size_t j = eq + 1;
    while (j < value.size() && value[j] == ' ') ++j;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      // A backslash makes the next character literal, so "a\"b" yields a"b and the escaped quote
      // does not end the value.
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v.push_back(value[j]);
      }
      // The search resumes after the closing quote, so a semicolon inside quotes does not start a
      // new parameter.
      i = value.find(';', j);
    } else {
      const size_t end = value.find(';', j);
      v = std::string(trimmed(value.substr(j, end == std::string_view::npos ? end : end - j)));
      i = end;
    }
    // Compared only after the value has been consumed, so i already stands at the next parameter.
    // The whole key must match: asking for "name" does not pick up "filename". The first match
    // wins.
    if (util::equalFold(key, name)) return v;
  }
  return std::nullopt;
}

// The part's name, filename and type from its header block.
struct partHeaders {
  std::string name;
  std::optional<std::string> fileName;
  std::string type;
};

// Takes the header lines without the final empty line. Returns nullopt when a line has no colon or
// when there is no form-data Content-Disposition with a name; other headers are ignored.
std::optional<partHeaders> parsePartHeaders(std::string_view block) {
  partHeaders p;
  // Kept apart from p.name because name="" is accepted and leaves the string empty.
  bool named = false;
  while (!block.empty()) {
    const size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (util::equalFold(name, "Content-Disposition")) {
      if (!util::equalFold(trimmed(value.substr(0, value.find(';'))), "form-data")) {
        return std::nullopt;
      }
      auto n = parameter(value, "name");
      if (!n) return std::nullopt;
      p.name = std::move(*n);
      p.fileName = parameter(value, "filename");
      named = true;
    } else if (util::equalFold(name, "Content-Type")) {
      p.type = std::string(value);
    }
  }
  if (!named) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::string> formBoundary(std::string_view contentType) {
  if (!util::equalFold(trimmed(contentType.substr(0, contentType.find(';'))),
                       "multipart/form-data")) {
    return std::nullopt;
  }
  auto b = parameter(contentType, "boundary");
  if (!b || b->empty() || b->size() > 70) return std::nullopt;
  return b;
}

FormData::FormData(util::Reader& body, std::string boundary)
    // The body's first boundary has no line break before it: one is put in front, so
    // that every boundary reads alike.
    : body_(body), delimiter_("\r\n--" + boundary), buf_("\r\n") {}

// Dropping the consumed bytes shifts the rest to the front, so offsets and views into buf_ taken
// before a call are invalid after it. Once the body has ended, later calls return false without
// reading again.
util::Result<bool> FormData::fill() {
  if (bodyDone_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  readyEnd_ = 0;
  const size_t have = buf_.size();
  buf_.resize(have + kReadChunk);
  auto n = body_.read(std::span<char>(buf_.data() + have, kReadChunk));
  if (!n) {
    // Cuts the buffer back to the bytes really received; the space added for the read must not be
    // mistaken for data.
    buf_.resize(have);
    return util::Fail(n.error());
  }
  buf_.resize(have + *n);
  if (*n == 0) bodyDone_ = true;
  return *n > 0;
}

size_t FormData::findDelimiter() const {
  const size_t at = std::string_view(buf_).find(delimiter_, pos_);
  return at;
}

util::Status FormData::readUntilDelimiter(std::string& out, size_t limit) {
  for (;;) {
    const size_t at = findDelimiter();
    // Without a match, all but the last delimiter size minus one bytes can be taken. With boundary
    // "xy" the delimiter has 6 bytes, so of 100 unread bytes 95 are taken and 5 wait for the next
    // fill.
    const size_t end = at == std::string::npos
                           ? (buf_.size() - pos_ >= delimiter_.size()
                                  ? buf_.size() - delimiter_.size() + 1
                                  : pos_)
                           : at;
    // Checked before appending, so `out` never grows past the limit.
    if (out.size() + (end - pos_) > limit) return util::Fail(ErrFormTooLarge);
    out.append(buf_, pos_, end - pos_);
    pos_ = end;
    if (at != std::string::npos) {
      pos_ += delimiter_.size();
      return {};
    }
    auto more = fill();
    if (!more) return util::Fail(more.error());
    if (!*more) return util::Fail(ErrFormMalformed);
  }
}

util::Result<FormHead> FormData::readHead() {
  FormHead head;
  size_t used = 0;
  // The preamble before the first boundary is ignored.
  std::string skipped;
  if (auto st = readUntilDelimiter(skipped, kMaxFieldBytes); !st) return util::Fail(st.error());
  for (;;) {
    // After a boundary: "--" ends the form, CRLF starts a part.
    while (buf_.size() - pos_ < 2) {
      auto more = fill();
      if (!more) return util::Fail(more.error());
      if (!*more) return util::Fail(ErrFormMalformed);
    }
    // A form without a file ends here: hasFile and inFile_ stay false, and read() then returns 0.
    if (buf_.compare(pos_, 2, "--") == 0) return head;
    // Transport padding (spaces and tabs) may precede the line break.
    for (;;) {
      while (pos_ < buf_.size() && (buf_[pos_] == ' ' || buf_[pos_] == '\t')) ++pos_;
      if (pos_ < buf_.size()) break;
      auto more = fill();
      if (!more) return util::Fail(more.error());
      if (!*more) return util::Fail(ErrFormMalformed);
    }
    // The part's header block, up to the empty line.
    size_t end;
    while ((end = std::string_view(buf_).find("\r\n\r\n", pos_)) == std::string::npos) {
      // Bounds the buffer while the empty line has not turned up.
      if (buf_.size() - pos_ > kMaxFieldBytes) return util::Fail(ErrFormTooLarge);
      auto more = fill();
      if (!more) return util::Fail(more.error());
      if (!*more) return util::Fail(ErrFormMalformed);
    }
    // The boundary line ends at pos_; a part without a header line (the empty line
    // right after it) names nothing.
    if (buf_.compare(pos_, 2, "\r\n") != 0 || end < pos_ + 2) {
      return util::Fail(ErrFormMalformed);
    }
    // A view into buf_, valid until the next fill(); parsePartHeaders copies what it keeps.
    const std::string_view block(buf_.data() + pos_ + 2, end - pos_ - 2);
    used += block.size();
    // Besides enforcing the total, this keeps the subtraction kMaxFieldBytes - used below from
    // wrapping around.
    if (used > kMaxFieldBytes) return util::Fail(ErrFormTooLarge);
    auto part = parsePartHeaders(block);
    if (!part) return util::Fail(ErrFormMalformed);
    pos_ = end + 4;
    if (util::equalFold(part->name, "file")) {
      head.hasFile = true;
      head.fileName = part->fileName.value_or("");
      head.fileType = std::move(part->type);
      inFile_ = true;
      return head;
    }
    std::string value;
    if (auto st = readUntilDelimiter(value, kMaxFieldBytes - used); !st) {
      return util::Fail(st.error());
    }
    used += part->name.size() + value.size();
    head.fields.emplace_back(std::move(part->name), std::move(value));
  }
}

util::Result<size_t> FormData::read(std::span<char> buf) {
  if (!inFile_ || fileDone_ || buf.empty()) return size_t{0};
  for (;;) {
    // Bytes already known to hold no delimiter go out without another search.
    if (pos_ < readyEnd_) {
      const size_t n = std::min(readyEnd_ - pos_, buf.size());
      std::memcpy(buf.data(), buf_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    const size_t at = findDelimiter();
    size_t ready;
    // File bytes ahead of the delimiter are handed out first; the next search then finds it at
    // pos_, and only that ends the file.
    if (at != std::string::npos) {
      ready = at - pos_;
      if (ready == 0) {
        pos_ += delimiter_.size();
        fileDone_ = true;
        return size_t{0};
      }
    } else {
      // Bytes that could begin the delimiter wait for what follows them.
      const size_t held = delimiter_.size() - 1;
      ready = buf_.size() - pos_ > held ? buf_.size() - pos_ - held : 0;
    }
    if (ready > 0) {
      // Remembered so that a caller with a small buffer does not trigger a new search on each
      // call.
      readyEnd_ = pos_ + ready;
      continue;
    }
    auto more = fill();
    if (!more) return util::Fail(more.error());
    if (!*more) return util::Fail(ErrFormMalformed);
  }
}

}  // namespace quarlo::s3api
