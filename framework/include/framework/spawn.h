#pragma once
// Starts a program found on the search path (posix_spawnp), its arguments given as strings, and
// reaps one that is left to run on its own.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/result.h"

extern char** environ;

namespace framework {

inline Result<pid_t> spawn_program(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                                   const posix_spawnattr_t* attr) {
  if (argv.empty()) return err("no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (int rc = ::posix_spawnp(&pid, args[0], actions, attr, args.data(), environ); rc != 0)
    return err("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for the program on a thread of its own, then calls done with its wait status: a handler
// (xdg-open, a browser) may run for as long as what it opens. Throws as std::thread does.
inline void reap_in_background(pid_t pid, std::function<void(int)> done = {}) {
  std::thread([pid, done = std::move(done)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (done) done(status);
  }).detach();
}

}  // namespace framework
