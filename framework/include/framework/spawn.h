#pragma once
// Starts a program found on the search path (posix_spawnp), its arguments given as strings.
#include <spawn.h>

#include <cstring>
#include <string>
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

}  // namespace framework
