/*
 * Answers the readiness probe by collecting texts that say what stops the server from serving; an
 * empty list means ready. It combines the lifecycle phase, the flags Run sets and a fresh check of
 * each bucket directory.
 */
#include "server/readiness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/server_impl.h"
#include "util/text.h"

namespace quarlo::server {

std::optional<std::string> bucketDirProblem(std::string_view name, const std::string& dir) {
  const std::string prefix = "bucket " + util::quote(name) + ": directory unreachable: ";
  struct stat st;
  // prefix is built before the call, so no allocation of its own comes between stat and reading
  // errno.
  if (::stat(dir.c_str(), &st) != 0) return prefix + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return prefix + "not a directory";
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return prefix + std::strerror(errno);
  return std::nullopt;
}

std::vector<std::string> Server::Impl::readinessProblems() {
  std::vector<std::string> problems;
  {
    // Held only to read phase, so slow file system checks below don't hold up a reload or the
    // shutdown.
    std::lock_guard lock(lifecycleMu);
    if (phase == Phase::ShuttingDown || phase == Phase::Closed) return {"shutting down"};
  }
  if (!listening.load()) problems.emplace_back("listeners are not open yet");
  if (listenerFailed.load()) problems.emplace_back("a listener stopped serving");
  if (auto current = api.load()) {
    for (const auto& [name, bucket] : current->Buckets()) {
      if (auto p = bucketDirProblem(name, bucket->Dir)) problems.push_back(std::move(*p));
    }
  }
  return problems;
}

}  // namespace quarlo::server
