/*
 * Turns termination signals into bytes on a pipe, so that ordinary code can react to them outside
 * the signal handler. The first call to catch_quit_signals() makes the pipe and notes which
 * signals were ignored, then the handlers are installed and the read end is returned. The handler
 * writes the signal number, and take_quit_signal() empties the pipe and reports the last one.
 */
#include "framework/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace framework {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Catcher {
  std::mutex m;
  bool started = false;
  int read_fd = -1;
  // By index into kSignals: whether the signal was ignored at the first call, as SIGHUP is under
  // nohup. Such a signal stays ignored.
  bool ignored[std::size(kSignals)] = {};
};

Catcher& catcher() {
  static Catcher c;
  return c;
}

// Written once, before any handler can run.
int g_write_fd = -1;

void on_quit_signal(int signo) {
  // write() may change errno, and the interrupted code may be about to read its own value.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // A full pipe already holds a request to end: this one may be dropped.
  [[maybe_unused]] ssize_t n = ::write(g_write_fd, &byte, 1);
  errno = saved;
}

}  // namespace

Result<int> catch_quit_signals() {
  auto& c = catcher();
  std::lock_guard lock(c.m);
  if (!c.started) {
    int fds[2];
    // Non-blocking on both ends: the handler must not hang on a full pipe, and the draining loop
    // must end on an empty one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return err(std::string("cannot make the signal pipe: ") + std::strerror(errno));
    c.read_fd = fds[0];
    g_write_fd = fds[1];
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction old{};
      if (::sigaction(kSignals[i], nullptr, &old) == 0) c.ignored[i] = old.sa_handler == SIG_IGN;
    }
    c.started = true;
  }
  struct sigaction action{};
  action.sa_handler = on_quit_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The signals block each other while the handler runs, so it is not interrupted by another of
  // them.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (::sigaction(kSignals[i], c.ignored[i] ? &ignore : &action, nullptr) != 0)
      return err("cannot catch " + quit_signal_name(kSignals[i]) + ": " + std::strerror(errno));
  }
  return c.read_fd;
}

// Returns 0 if nothing is waiting. When SIGINT (2) and then SIGTERM (15) are queued, both bytes
// are consumed and 15 is returned.
int take_quit_signal(int fd) {
  int last = 0;
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return last;
    last = buf[n - 1];
  }
}

std::string quit_signal_name(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signo);
  }
}

}  // namespace framework
