#pragma once
// A small async runtime: a fixed pool of worker threads running queued tasks. Tasks answer
// their invocation themselves; an exception escaping a task is reported and swallowed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per core, at least two
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // finishes queued tasks, then joins

  // Queues the task; detached from the caller. False once the runtime is shutting down.
  bool spawn(std::function<void()> task);
  // Stops taking tasks, runs what is queued and joins the workers. Idempotent.
  void shutdown();

 private:
  void work();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace framework
