/*
 * Gives the adapter tests real things to observe: temporary folders, child processes running under
 * a chosen name, files with a chosen age, git repositories and shell commands. TempDir and
 * NamedChild clean up in their destructors, so a child placed in a TempDir should be declared
 * after it and is then stopped before the folder goes. Setup failures in folders, children and
 * files mostly throw, while commands report through their return value.
 */
#include "support/adapter_fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of environ to the program; it hands the child this process's
// environment.
extern char** environ;

namespace fixtures {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "wobbin-adapters-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

NamedChild::NamedChild(const fs::path& dir, const std::string& name, const std::string& binary,
                       std::vector<std::string> args) {
  const fs::path exe = dir / name;
  // The system names a process after the file it was started from, so copying the binary under the
  // wanted name makes the child appear with that name.
  fs::copy_file(binary, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms::owner_all);
  std::vector<std::string> argv_s{exe.string()};
  for (auto& a : args) argv_s.push_back(std::move(a));
  std::vector<char*> argv;
  // These pointers refer into argv_s, which must not grow or change until the spawn is done.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its own process group, killed as a whole; no inherited output, which would keep ctest waiting.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code directly. The check waits until the attributes and actions
  // have been released, so a failure does not leak them.
  if (rc != 0) throw std::runtime_error("posix_spawn failed for " + exe.string());
  // posix_spawn returns once the child is inside exec, before the kernel has set up its argv:
  // wait until /proc shows the new command line, so tests see the process as others will.
  const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
  for (int i = 0; i < 100000; ++i) {
    std::ifstream in(cmdline, std::ios::binary);
    std::string first;
    // Arguments in cmdline are separated by zero bytes, so reading up to the first one gives the
    // program path.
    std::getline(in, first, '\0');
    if (first == exe.string()) return;
    ::sched_yield();
  }
  throw std::runtime_error("child did not start: " + exe.string());
}

NamedChild::~NamedChild() { stop(); }

void NamedChild::stop() {
  // Makes a second call harmless, as when a test stops the child and the destructor follows. It
  // also keeps 0 away from kill, where it would mean the caller's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // Waiting collects the killed child, so no zombie stays in /proc. After that the number may be
  // reused, which is why pid_ is reset.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Returns user plus system time in clock ticks, or -1 when the stat line cannot be read.
long long cpu_ticks_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The name in parentheses may itself contain spaces or brackets, so fields are counted from the
  // last closing one. Two characters further on is field 3, the state, so i = 12 is field 14
  // (utime) and i = 13 is field 15 (stime).
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 1; rest >> field; ++i) {
    if (i == 12) utime = std::stoll(field);
    if (i == 13) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_age(const fs::path& p, std::chrono::milliseconds age) { set_mtime(p, std::chrono::system_clock::now() - age); }

void set_mtime(const fs::path& p, std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  // Access and modification time get the same value, split into whole seconds and the rest: 1.5 s
  // becomes 1 and 500000000. A symbolic link is stamped itself, not its target.
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed for " + p.string());
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look after the limit catches a condition that came true during the final sleep, and
  // means a zero limit still checks once.
  return cond();
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Returns the exit code, or -1 if the shell could not be started or ended by a signal. Output is
// read to its end before pclose, so the command is not cut off while writing.
int run(const std::string& command, const fs::path& dir, std::string* out) {
  std::string full = dir.empty() ? command : "cd " + shell_quote(dir.string()) + " && " + command;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  std::string text;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = std::move(text);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int git(const fs::path& repo, const std::string& args, std::string* out) {
  // System and user settings are shut out, so results do not vary with the machine's git
  // configuration. args goes to the shell as it is, so callers must quote file names themselves.
  return run("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=Test -c user.email=test@example.com "
             "-c init.defaultBranch=main -c core.quotepath=true " + args + " 2>/dev/null",
             repo, out);
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // Whole seconds go to gmtime_r and the remainder is printed as the fraction: 1797398150594 gives
  // 2026-12-16T05:15:50.594Z.
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace fixtures
