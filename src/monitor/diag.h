#pragma once
// Diagnostics: whole lines on standard error, written in one piece so that lines from
// concurrent workers do not interleave. Tests can capture them instead.
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

void diag(std::string_view line);

// While alive, diag() lines go into this capture instead of standard error (process-wide).
class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> lines() const;
  void clear();
  // Blocks until a captured line contains `fragment`.
  void wait_for(std::string_view fragment) const;
};

}  // namespace monitor
