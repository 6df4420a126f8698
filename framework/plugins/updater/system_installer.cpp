#include "updater/system_installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <framework/spawn.h>

namespace framework::plugins::updater {
namespace {

namespace fs = std::filesystem;

// pkexec's own exit codes: the user dismissed its dialog, or no authorisation could be had
// (no agent to ask, or the user may not act as root).
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;
constexpr std::size_t kKeptOutput = 4096;

struct Ran {
  bool started = false;
  int exit_code = -1;  // -1: ended by a signal, or cut off at the limit
  std::string output;  // the last bytes of its standard output and error
  std::string error;   // why it did not start or did not end
};

// No terminal of ours reaches it (a session of its own, input from the null device), so pkexec
// never falls back to asking for a password on the terminal Wobbin was started from.
Ran run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Ran r;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  auto spawned = spawn_program(argv, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    r.error = spawned.error();
    return r;
  }
  const pid_t pid = *spawned;
  r.started = true;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  // Takes what the pipe holds now (a bounded amount, so a flood still meets the deadline); true
  // once every writer closed it.
  auto take = [&] {
    for (int k = 0; k < 64; ++k) {
      const ssize_t got = ::read(fds[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0;
      r.output.append(buf, static_cast<std::size_t>(got));
      if (r.output.size() > 2 * kKeptOutput) r.output.erase(0, r.output.size() - kKeptOutput);
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool ended = false, cut_off = false;
  for (;;) {
    // The program's own end is the end: a program it started (the software centre xdg-open hands
    // the file to) keeps the pipe open for as long as it runs.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      (void)take();
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      cut_off = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (n > 0 && take()) break;
  }
  ::close(fds[0]);
  if (cut_off) {
    ::kill(-pid, SIGTERM);
    r.error = argv[0] + " did not finish within " + std::to_string(limit.count() / 1000) + " s";
  }
  while (!ended && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!cut_off && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (r.output.size() > kKeptOutput) r.output.erase(0, r.output.size() - kKeptOutput);
  return r;
}

std::string last_words(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

InstallRoute install_route(const fs::path& program, const fs::path& system_prefix) {
  const fs::path file = program.lexically_normal();
  const fs::path prefix = system_prefix.lexically_normal();
  auto below = [&](const fs::path& folder) {
    auto f = file.begin();
    for (auto p = folder.begin(); p != folder.end(); ++p, ++f)
      if (p->empty()) continue;  // the trailing "" of "/usr/"
      else if (f == file.end() || *f != *p) return false;
    return f != file.end();
  };
  if (prefix.empty() || !below(prefix) || below(prefix / "local")) return InstallRoute::replace_file;
  return InstallRoute::system_package;
}

bool is_debian_package(std::span<const std::uint8_t> head) {
  static constexpr char kHead[] = "!<arch>\ndebian-binary";
  static_assert(sizeof kHead - 1 == kDebianHeadSize);
  return head.size() >= kDebianHeadSize && std::memcmp(head.data(), kHead, kDebianHeadSize) == 0;
}

std::vector<std::string> install_command(const SystemInstaller& s, const fs::path& package) {
  std::vector<std::string> argv = s.elevate;
  argv.insert(argv.end(), {s.apt_get, "install", "-y", package.string()});
  return argv;
}

Result<Handed> hand_to_system_installer(const SystemInstaller& s, const fs::path& package) {
  const Ran installed = run(install_command(s, package), s.limit);
  if (installed.started && installed.exit_code == 0) return Handed{true, "installed by apt-get"};
  if (installed.started && installed.exit_code == kDismissed)
    return std::unexpected("the update was not installed: the request for the administrator's password was dismissed");
  if (installed.started && installed.exit_code != kNotAuthorised) {
    if (!installed.error.empty()) return std::unexpected("installing the update failed: " + installed.error);
    return std::unexpected("apt-get could not install the update (exit code " + std::to_string(installed.exit_code) +
                           "): " + last_words(installed.output));
  }
  // No way to ask for the password here: the desktop's own installer for .deb files gets it.
  std::vector<std::string> open = s.open_file;
  open.push_back(package.string());
  const Ran opened = run(open, std::chrono::seconds(60));
  if (opened.started && opened.exit_code == 0)
    return Handed{false, "the update was opened with the desktop's installer for .deb files: install " + package.string() +
                             " there, then restart the program"};
  return std::unexpected("the update is verified and kept at " + package.string() +
                         ", but no installer could take it here; install it with: sudo apt-get install " +
                         package.string());
}

}  // namespace framework::plugins::updater
