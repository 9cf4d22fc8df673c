// Record format: {"time":...,"level":...,"msg":..., attrs}.
// Group handling mirrors a structured JSON handler: With pre-encodes its attributes
// (opening the pending groups), a record opens the remaining groups only when it has
// attributes to put in them, and closes every open group at the end.
#include "logging/logger.h"

#include <unistd.h>

#include <mutex>

#include "util/text.h"

namespace quarlo::logging {

struct Logger::Core {
  Core(Level level, std::shared_ptr<Sink> s, std::shared_ptr<ReopenableWriter> f, ClockFn c)
      : minLevel(static_cast<int>(level)), sink(std::move(s)), file(std::move(f)), clock(c) {}

  std::atomic<int> minLevel;
  std::mutex mu;  // held while a record is written
  const std::shared_ptr<Sink> sink;
  const std::shared_ptr<ReopenableWriter> file;  // the sink, when it is the log file
  const ClockFn clock;
};

namespace {

void appendKey(std::string& out, std::string_view key) {
  util::appendJSONString(out, key, util::JsonEscape::Log);
  out.push_back(':');
}

// The encoder's position: `sep` is what goes before the next member ("" right after an
// opening brace, "," otherwise).
struct State {
  std::string& out;
  const char* sep;

  void openGroup(std::string_view name) {
    out += sep;
    appendKey(out, name);
    out.push_back('{');
    sep = "";
  }
  void closeGroup() {
    out.push_back('}');
    sep = ",";
  }

  // Appends one attribute; false when nothing was written (an empty attribute, or a
  // group that came out empty), in which case the buffer and `sep` are unchanged.
  bool appendAttr(const Attr& a) {
    if (a.key.empty() && a.value.isNull()) return false;
    if (a.value.isGroup()) {
      auto attrs = a.value.group();
      if (attrs.empty()) return false;
      const size_t pos = out.size();
      const char* savedSep = sep;
      if (!a.key.empty()) openGroup(a.key);
      if (!appendAttrs(attrs)) {
        out.resize(pos);
        sep = savedSep;
        return false;
      }
      if (!a.key.empty()) closeGroup();
      return true;
    }
    out += sep;
    appendKey(out, a.key);
    a.value.appendJSON(out);
    sep = ",";
    return true;
  }

  bool appendAttrs(std::span<const Attr> attrs) {
    bool any = false;
    for (const Attr& a : attrs) any |= appendAttr(a);
    return any;
  }
};

// Per-thread formatting buffer: an enabled record allocates only while the buffer grows.
std::string& recordBuffer() {
  thread_local std::string buf;
  if (buf.capacity() > 64 * 1024) std::string().swap(buf);  // do not keep huge buffers
  buf.clear();
  return buf;
}

}  // namespace

util::Result<std::shared_ptr<Logger>> Logger::New(Level level, const std::string& logFile) {
  if (logFile.empty()) return std::make_shared<Logger>(level, std::make_shared<FdSink>(2));
  auto file = ReopenableWriter::Open(logFile);
  if (!file) return util::Fail(file.error());
  return std::shared_ptr<Logger>(
      new Logger(std::make_shared<Core>(level, *file, *file, &util::now)));
}

Logger::Logger(Level level, std::shared_ptr<Sink> sink, ClockFn clock)
    : Logger(std::make_shared<Core>(level, std::move(sink), nullptr, clock)) {}

Logger::Logger(std::shared_ptr<Core> core) : core_(std::move(core)), minLevel_(&core_->minLevel) {}

util::Status Logger::Reopen() {
  if (!core_->file) return {};
  return core_->file->Reopen();
}

bool Logger::HasFile() const noexcept { return core_->file != nullptr; }

Logger Logger::WithAttrs(std::span<const Attr> attrs) const {
  Logger l = *this;
  if (attrs.empty()) return l;
  State s{l.preformatted_, l.preformatted_.empty() ? "" : l.preformatted_.back() == '{' ? "" : ","};
  const size_t pos = l.preformatted_.size();
  for (size_t i = l.openGroups_; i < l.groups_.size(); ++i) s.openGroup(l.groups_[i]);
  if (!s.appendAttrs(attrs)) {
    l.preformatted_.resize(pos);  // nothing to add: leave the groups pending
  } else {
    l.openGroups_ = l.groups_.size();
  }
  return l;
}

Logger Logger::WithGroup(std::string_view name) const {
  Logger l = *this;
  if (!name.empty()) l.groups_.emplace_back(name);
  return l;
}

void Logger::write(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  const util::TimePoint t = core_->clock();
  std::string& out = recordBuffer();
  out += "{\"time\":\"";
  out += util::formatRFC3339Nano(t, false);
  out += "\",\"level\":";
  util::appendJSONString(out, LevelString(level), util::JsonEscape::Log);
  out += ",\"msg\":";
  util::appendJSONString(out, msg, util::JsonEscape::Log);

  State s{out, ","};
  if (!preformatted_.empty()) {
    out += ',';
    out += preformatted_;
    s.sep = preformatted_.back() == '{' ? "" : ",";
  }
  size_t open = openGroups_;
  if (!attrs.empty()) {
    const size_t pos = out.size();
    const char* savedSep = s.sep;
    for (size_t i = openGroups_; i < groups_.size(); ++i) s.openGroup(groups_[i]);
    if (s.appendAttrs(attrs)) {
      open = groups_.size();
    } else {
      out.resize(pos);  // no attribute written: the pending groups stay out
      s.sep = savedSep;
    }
  }
  out.append(open, '}');
  out += "}\n";

  std::lock_guard lock(core_->mu);
  core_->sink->WriteRecord(out);
}

}  // namespace quarlo::logging
