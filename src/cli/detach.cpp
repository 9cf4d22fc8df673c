/*
 * Starts a second instance of the running executable with posix_spawn and returns its pid with the
 * read end of a pipe. reexecInBackground acquires the descriptors first, then builds the arguments
 * and environment through the helpers, spawns, and closes its own copies of what the child
 * received. The copy gets the same -d again, so the marker variable set here is what makes
 * shouldDetach answer false there instead of detaching forever.
 */
#include "cli/detach.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "cli/start_report.h"

extern char** environ;

namespace quarlo::cli {
namespace {

// The path of the running executable, as the kernel reports it.
util::Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return util::Fail(util::Error::FromErrno(errno, "readlink /proc/self/exe"));
  // readlink neither adds a terminator nor reports truncation, so a completely filled buffer is
  // taken as a path that was cut off.
  if (static_cast<size_t>(n) == sizeof buf) {
    return util::Fail(util::Error::FromErrno(ENAMETOOLONG, "readlink /proc/self/exe"));
  }
  return std::string(buf, static_cast<size_t>(n));
}

// The result points into `strings`, which must stay alive and unchanged until the spawn returns;
// the closing nullptr ends the array as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns the spawn attribute and file-action objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool shouldDetach(const Options& options, const char* marker) {
  return options.daemon && !(marker != nullptr && std::strcmp(marker, "1") == 0);
}

std::vector<std::string> childArguments(std::string_view exePath,
                                        std::span<const std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(exePath);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> childEnvironment(std::span<const std::string> env) {
  // The "=" belongs to the prefix so that a variable whose name merely starts the same way is
  // kept.
  const std::string prefix = std::string(kDaemonizedChildVar) + "=";
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  const std::string reportPrefix = std::string(kStartReportFdVar) + "=";
  for (const std::string& e : env) {
    if (!e.starts_with(prefix) && !e.starts_with(reportPrefix)) out.push_back(e);
  }
  out.push_back(prefix + "1");
  return out;
}

util::Result<DetachedChild> reexecInBackground(std::span<const std::string> args) {
  auto exe = executablePath();
  if (!exe) return util::Fail(exe.error());

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return util::Fail(util::Error::FromErrno(errno, "open /dev/null"));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    // close may overwrite errno, so the pipe's error is saved before it.
    int err = errno;
    ::close(devnull);
    return util::Fail(util::Error::FromErrno(err, "creating the start-up report pipe"));
  }

  std::vector<std::string> argv = childArguments(*exe, args);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  env = childEnvironment(env);
  // childEnvironment leaves the marker last, so end() - 1 inserts directly before it.
  env.insert(env.end() - 1, std::string(kStartReportFdVar) + "=" + std::to_string(kStartReportFd));

  SpawnSetup setup;
  sigset_t empty;
  // A signal mask survives exec; the empty set keeps the copy from starting with signals this
  // thread has blocked.
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  // dup2 clears close-on-exec on the target, also when devnull is itself 0, 1 or 2.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_adddup2(&setup.actions, devnull, fd);
  }
  // File actions run in the order added, and this one must follow the loop: with only 0 to 2 open
  // beforehand, devnull is itself 3 and the pipe 4 and 5, so the copy onto 3 replaces devnull
  // after its last use.
  posix_spawn_file_actions_adddup2(&setup.actions, report[1], kStartReportFd);

  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid;
  // /proc/self/exe names exactly the image that is running, even if the file at
  // `exe` has been replaced since this process started.
  int rc =
      posix_spawn(&pid, "/proc/self/exe", &setup.actions, &setup.attr, argp.data(), envp.data());
  ::close(devnull);
  // Only the copy holds the write end now: its exit ends the parent's read.
  ::close(report[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(report[0]);
    return util::Fail(util::Error::FromErrno(rc, "starting " + *exe));
  }
  return DetachedChild{pid, report[0]};
}

std::string detachFailureLine(const util::Error& err) {
  return "quarlo: failed to daemonize: " + err.message() + "\n";
}

}  // namespace quarlo::cli
