#pragma once
// A child process spoken to by lines over its stdin and stdout.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace social::test {

// Runs argv to completion and answers its exit status (-1 when it could not run).
int run_quietly(const std::vector<std::string>& argv, std::string* output = nullptr);

class LineChild {
 public:
  explicit LineChild(const std::vector<std::string>& argv);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  bool started() const { return pid_ > 0; }
  void send(const std::string& line);
  // The first line not yet taken that satisfies pred; lines read past are kept. nullopt when the
  // child ends or `limit` passes first (a bound for a fault, not a pace).
  std::optional<std::string> take(const std::function<bool(const std::string&)>& pred,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::optional<std::string> take_prefix(const std::string& prefix,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return take([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
  }
  int finish();  // closes stdin, waits for the exit status

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // child's stdin
  int out_ = -1;  // child's stdout
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace social::test
