#pragma once
// Peak resident memory of work done in a child process of its own, so one case's peak cannot
// hide another's.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace bench {

// The process's peak resident memory so far (VmHWM), in KiB; -1 when it cannot be read.
inline long peak_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs `work` in a forked child and gives back the number it answers (-1 when the child gave none).
inline long in_child(const std::function<long()>& work) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fd[0]);
    const long result = work();
    (void)!::write(pipe_fd[1], &result, sizeof result);
    std::_Exit(0);
  }
  ::close(pipe_fd[1]);
  long result = -1;
  (void)!::read(pipe_fd[0], &result, sizeof result);
  ::close(pipe_fd[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

}  // namespace bench
