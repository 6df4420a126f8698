/*
 * Writes diagnostic lines to standard error or, while at least one capture object is alive,
 * appends them to a list in memory. The list and the count of live captures are process-wide and
 * guarded by one mutex, so overlapping captures read and clear the same lines.
 */
#include "monitor/diag.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace monitor {

namespace {

struct CaptureState {
  std::mutex mutex;
  std::condition_variable added;
  int active = 0;
  std::vector<std::string> lines;
};

CaptureState& capture_state() {
  static CaptureState state;
  return state;
}

}  // namespace

void diag(std::string_view line) {
  auto& state = capture_state();
  {
    std::lock_guard lock(state.mutex);
    if (state.active > 0) {
      state.lines.emplace_back(line);
      state.added.notify_all();
      return;
    }
  }
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

DiagCapture::DiagCapture() {
  auto& state = capture_state();
  std::lock_guard lock(state.mutex);
  // A capture that starts inside another keeps the lines already gathered.
  if (state.active++ == 0) state.lines.clear();
}

DiagCapture::~DiagCapture() {
  auto& state = capture_state();
  std::lock_guard lock(state.mutex);
  --state.active;
}

std::vector<std::string> DiagCapture::lines() const {
  auto& state = capture_state();
  std::lock_guard lock(state.mutex);
  return state.lines;
}

void DiagCapture::clear() {
  auto& state = capture_state();
  std::lock_guard lock(state.mutex);
  state.lines.clear();
}

void DiagCapture::wait_for(std::string_view fragment) const {
  auto& state = capture_state();
  std::unique_lock lock(state.mutex);
  // Lines captured before the call count too. There is no time limit, and the mutex is released
  // while waiting so that diag can add lines.
  state.added.wait(lock, [&] {
    for (const auto& line : state.lines)
      if (line.find(fragment) != std::string::npos) return true;
    return false;
  });
}

}  // namespace monitor
