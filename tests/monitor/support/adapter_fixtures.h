#pragma once
// Fixtures the adapter tests make for themselves: temporary folders, renamed child processes,
// files with chosen modification times, git repositories.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A running copy of a system binary under a chosen file name; killed and reaped when destroyed.
class NamedChild {
 public:
  NamedChild(const fs::path& dir, const std::string& name, const std::string& binary, std::vector<std::string> args);
  ~NamedChild();
  NamedChild(const NamedChild&) = delete;
  NamedChild& operator=(const NamedChild&) = delete;
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
};

// CPU time (utime + stime, clock ticks) a process has used so far, read from /proc.
long long cpu_ticks_of(pid_t pid);

void write_file(const fs::path& p, const std::string& content);
std::string read_file(const fs::path& p);
// Sets the modification time to now minus the given age (negative: in the future).
void set_age(const fs::path& p, std::chrono::milliseconds age);
void set_mtime(const fs::path& p, std::chrono::system_clock::time_point when);
// ISO 8601 UTC with milliseconds, as the tools write their times ("2026-12-16T05:15:50.594Z").
std::string iso_utc(std::chrono::system_clock::time_point t);

// Runs a command through /bin/sh in dir; gives its exit code and fills out with stdout.
int run(const std::string& command, const fs::path& dir = {}, std::string* out = nullptr);
std::string shell_quote(const std::string& s);
// Polls cond until it holds or the time is up; true when it held. For waiting on another thread or
// process without guessing how long it takes.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);

// git with a fixed identity and no user configuration.
int git(const fs::path& repo, const std::string& args, std::string* out = nullptr);

}  // namespace fixtures
