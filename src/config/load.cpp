// Load: main file, include patterns joined as one text, environment
// overrides, validation.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/config.h"
#include "config/decode.h"
#include "config/env.h"
#include "config/glob.h"
#include "util/text.h"

namespace quarlo::config {

namespace {

using util::Error;

// The whole file at `path`; OS errors read "open <path>: <reason>" or "read <path>: ...".
[[nodiscard]] util::Result<std::string> readFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return util::Fail(Error::FromErrno(errno, "open " + path));
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close() may overwrite errno, so the read error is saved before the descriptor is released.
      int err = errno;
      ::close(fd);
      return util::Fail(Error::FromErrno(err, "read " + path));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

util::Result<Config> Load(const std::string& path, const Environment& env) {
  auto mainText = readFile(path);
  if (!mainText)
    return util::Fail(Error::Wrap(fmt::format("reading config {}", path), mainText.error()));

  // First pass: the main file alone, only its `general` table, for the include list.
  Config first;
  if (auto st = decodeTOML(*mainText, first, DecodeScope::GeneralOnly); !st) {
    return util::Fail(Error::Wrap(fmt::format("parsing config {}", path), st.error()));
  }
  std::vector<std::string> patterns = std::move(first.General.Include);
  // The environment list replaces the file's list as a whole instead of adding to it. It has to be
  // applied here, because applyEnvOverrides runs only after the includes have been read.
  if (auto list = envStringArray(env, "QUARLO_GENERAL_INCLUDE")) patterns = std::move(*list);

  std::string joined = std::move(*mainText);
  const std::string base = DirPath(path);
  for (const std::string& pattern : patterns) {
    // A relative pattern counts from the main file's directory, not the working directory. The
    // empty check guards pattern[0].
    const std::string resolved =
        !pattern.empty() && pattern[0] == '/' ? pattern : JoinPath(base, pattern);
    auto matches = Glob(resolved);
    if (!matches) {
      return util::Fail(Error::Wrap(
          fmt::format("invalid include pattern {}", util::quote(resolved)), matches.error()));
    }
    // Sorting fixes the order within one pattern; between patterns the listed order holds.
    // Patterns "z.toml" and "a*.toml" give z.toml, a1.toml, a2.toml.
    std::sort(matches->begin(), matches->end());
    for (const std::string& m : *matches) {
      auto text = readFile(m);
      if (!text) {
        return util::Fail(Error::Wrap(fmt::format("reading included config {}", m), text.error()));
      }
      // Keeps a last line without a newline from running into the first line of the next file.
      joined.push_back('\n');
      joined += *text;
    }
  }

  // Second pass: the joined text as one document.
  Config cfg;
  // The patterns were settled before the loop, so an include list inside an included file opens no
  // further files.
  if (auto st = decodeTOML(joined, cfg, DecodeScope::All); !st) {
    return util::Fail(Error::Wrap("parsing merged config", st.error()));
  }
  // Overrides come before Validate, so values from the environment pass the same checks as those
  // from the files.
  applyEnvOverrides(cfg, env);
  if (auto st = cfg.Validate(); !st) return util::Fail(st.error());
  return cfg;
}

util::Result<Config> Load(const std::string& path) {
  return Load(path, Environment::FromProcess());
}

}  // namespace quarlo::config
