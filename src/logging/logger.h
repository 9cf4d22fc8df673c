// The process logger: JSON lines with time, level, msg and then the
// attributes, to standard error or to a reopenable log file.
//
//   auto logger = logging::Logger::New(logging::Level::Info, cfg.General.LogFile);
//   (*logger)->Info("listening", {{"address", addr}, {"tls", tls}});
//
// A record below the minimum level costs one relaxed atomic load and a comparison: the
// level test is inline and the attributes are views (attr.h), so nothing is allocated.
// When computing an attribute is itself costly, test first:
//
//   if (logger.Enabled(logging::Level::Trace)) logger.Trace("request", {{"path", p}});
//
// Thread-safe: any thread may log at any time; records are formatted outside any lock
// and written whole under the logger's lock, one write(2) per line, so lines never
// interleave. Loggers made by With/WithGroup share the level, the lock and the
// destination of the logger they came from.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/attr.h"
#include "logging/level.h"
#include "logging/writer.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace quarlo::logging {

class Logger {
 public:
  using ClockFn = util::TimePoint (*)();

  // A logger at `level` that writes to the file `logFile`, or to standard error when
  // `logFile` is empty. Fails only when the file cannot be opened ("opening log file
  // %s: %w").
  [[nodiscard]] static util::Result<std::shared_ptr<Logger>> New(Level level,
                                                                 const std::string& logFile);

  // A logger that writes to `sink`; `clock` gives the record times (tests fix it).
  Logger(Level level, std::shared_ptr<Sink> sink, ClockFn clock = &util::now);

  // The minimum level; SetLevel takes effect for the next record on every thread.
  void SetLevel(Level level) noexcept {
    minLevel_->store(static_cast<int>(level), std::memory_order_relaxed);
  }
  Level GetLevel() const noexcept {
    return static_cast<Level>(minLevel_->load(std::memory_order_relaxed));
  }
  bool Enabled(Level level) const noexcept {
    return static_cast<int>(level) >= minLevel_->load(std::memory_order_relaxed);
  }

  // Reopens the log file (rotation); without a file does nothing and succeeds. On
  // failure ("opening log file %s: %w") the logger keeps writing to the file it had.
  [[nodiscard]] util::Status Reopen();
  // True when the logger writes to a log file rather than standard error.
  bool HasFile() const noexcept;

  // Records at a level. Attributes come after time, level and msg, in order, after
  // those added by With.
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    if (Enabled(level)) write(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void LogAttrs(Level level, std::string_view msg, std::span<const Attr> attrs) const {
    if (Enabled(level)) write(level, msg, attrs);
  }
  void Trace(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Trace, msg, attrs);
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Debug, msg, attrs);
  }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Info, msg, attrs);
  }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Warn, msg, attrs);
  }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(Level::Error, msg, attrs);
  }

  // A logger that adds `attrs` to every record (before the record's own). The values
  // are encoded now, so the views may die after the call.
  Logger With(std::initializer_list<Attr> attrs) const {
    return WithAttrs(std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  Logger WithAttrs(std::span<const Attr> attrs) const;
  // A logger whose later attributes (from With and from records) are nested in an
  // object named `name`. An empty name changes nothing. A group that ends up without
  // attributes in a record is left out of it.
  Logger WithGroup(std::string_view name) const;

 private:
  struct Core;
  explicit Logger(std::shared_ptr<Core> core);
  void write(Level level, std::string_view msg, std::span<const Attr> attrs) const;

  std::shared_ptr<Core> core_;
  std::atomic<int>* minLevel_;       // lives in *core_
  std::string preformatted_;         // encoded attributes from With, with opened groups
  std::vector<std::string> groups_;  // names from WithGroup
  size_t openGroups_ = 0;            // how many of groups_ preformatted_ has opened
};

}  // namespace quarlo::logging
