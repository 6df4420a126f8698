#pragma once
// A small async runtime: a fixed pool of worker threads running queued tasks. Tasks answer
// their invocation themselves; an exception escaping a task is reported and swallowed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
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
  // Shared with the workers, so one that outlives the runtime (shut down from its own task)
  // still has its queue.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex threads_m_;
  std::vector<std::thread> threads_;
};

}  // namespace framework
