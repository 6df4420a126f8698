/*
 * Starts a program with its standard output on a pipe, gathers that output, then waits for the
 * exit code. Both phases share one deadline, so a child that closes its output but keeps running
 * is still cut off. On a time limit or a cancel the child is killed and reaped before the error is
 * returned, and the output read so far is dropped.
 */
#include "monitor/adapters/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <framework/spawn.h>

namespace monitor {
namespace {

// Owns one descriptor and closes it on scope exit, which covers the early returns. After reset the
// value is -1, so a second close cannot hit a number the system has since reused.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// SIGKILL cannot be caught or ignored, so the blocking wait follows it directly. Without the wait
// the child would remain a zombie; a wait broken by a signal is repeated.
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

framework::Result<ChildOutput> run_child(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                         const std::atomic<bool>* cancel) {
  constexpr int kCancelCheckMs = 20;
  const auto cancelled = [cancel] { return cancel && cancel->load(); };
  if (argv.empty()) return framework::err("no program given");
  int fds[2];
  // Close-on-exec keeps both pipe ends out of started programs. The copy that dup2 places on
  // standard output does not inherit the flag, so the child keeps that one.
  if (::pipe2(fds, O_CLOEXEC) != 0) return framework::err(std::string("pipe: ") + std::strerror(errno));
  Fd read_end{fds[0]}, write_end{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Its own process group, so a signal meant for the monitor's terminal does not reach it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto spawned = framework::spawn_program(argv, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;
  // The parent must drop its own write end: while it stays open, the read below can never see end
  // of file.
  write_end.reset();

  ChildOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return framework::err(argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms");
    }
    if (cancelled()) {
      kill_and_reap(pid);
      return framework::err(argv[0] + " was cancelled");
    }
    pollfd p{read_end.fd, POLLIN, 0};
    // With a cancel flag, each wait is cut to 20 ms so the flag is seen soon: with 5000 ms left it
    // still wakes after 20. Without one, it can sleep until the deadline.
    const auto wait_ms = cancel ? std::min<long long>(left.count(), kCancelCheckMs) : left.count();
    const int n = ::poll(&p, 1, static_cast<int>(wait_ms));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;  // the deadline check above decides
    const ssize_t got = ::read(read_end.fd, buf, sizeof buf);
    if (got > 0) {
      result.out.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of output
  }
  // Output closed: the child is ending (or closed its standard output and hangs on).
  for (;;) {
    // WNOHANG returns 0 while the child still runs, which leads to the deadline check and a 5 ms
    // pause instead of an unbounded wait.
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (w < 0 && errno != EINTR) return framework::err(std::string("waitpid: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline || cancelled()) {
      kill_and_reap(pid);
      return framework::err(argv[0] + " did not finish within " + std::to_string(limit.count()) + " ms");
    }
    // Wait a little for the exit; bounded by the deadline.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
}

}  // namespace monitor
