#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

#include "main_thread_qt.h"

using framework::qt::MainThread;

namespace {

// Window operations are called from any thread: inline on the main thread, else run there
// while the caller waits; once the loop has ended, callers get an error instead of hanging.
TEST(MainThread, CallsRunOnTheMainThreadAndFailAfterTheLoop) {
  int argc = 1;
  char name[] = "framework_qt_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto& main = MainThread::instance();

  auto inline_result = main.call<int>([]() -> framework::Result<int> { return MainThread::is_main() ? 1 : 0; });
  EXPECT_EQ(inline_result.value(), 1);

  std::atomic<int> from_worker{-1};
  std::atomic<bool> waiting_done{false};
  std::thread worker;
  framework::Result<int> late = 0;
  QTimer::singleShot(0, &app, [&] {
    worker = std::thread([&] {
      auto r = main.call<int>([]() -> framework::Result<int> { return MainThread::is_main() ? 7 : 0; });
      from_worker = r ? *r : -2;
      // A call that the loop will never run: it is queued, then the loop ends.
      QMetaObject::invokeMethod(&app, [&] { app.exit(0); }, Qt::QueuedConnection);
      late = main.call<int>([]() -> framework::Result<int> { return 9; });
      waiting_done = true;
    });
  });
  app.exec();
  main.close();
  worker.join();
  EXPECT_EQ(from_worker.load(), 7);
  EXPECT_TRUE(waiting_done.load());
  // Either it ran before the loop ended or it was refused; it never hangs.
  if (!late) EXPECT_EQ(late.error(), "the event loop is not running");
  auto after = std::thread([&] {
    auto r = main.call<int>([]() -> framework::Result<int> { return 1; });
    EXPECT_FALSE(r);
  });
  after.join();
}

}  // namespace
