// Requests to end from outside reach the event loop as a readable descriptor, not as a death.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstdlib>

#include "framework/quit_signals.h"

namespace {

using framework::catch_quit_signals;
using framework::take_quit_signal;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Each case runs in a fresh process: the handlers and the first call's record are per process.
class QuitSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitSignals, EachSignalIsTakenFromTheDescriptor) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(framework::quit_signal_name(signo));
    EXPECT_EXIT(
        {
          // A signal the suite was started with ignored (SIGHUP under nohup) stays ignored by
          // design; this case is about one that is not.
          ::signal(signo, SIG_DFL);
          auto fd = catch_quit_signals();
          if (!fd) std::exit(2);
          if (readable(*fd) || take_quit_signal(*fd) != 0) std::exit(3);
          ::raise(signo);
          if (!readable(*fd)) std::exit(4);
          if (take_quit_signal(*fd) != signo) std::exit(5);
          // Taken: nothing is left until the next one.
          std::exit(take_quit_signal(*fd) == 0 && !readable(*fd) ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(QuitSignals, HandlersResetByOthersComeBackOnTheNextCall) {
  EXPECT_EXIT(
      {
        auto first = catch_quit_signals();
        ::signal(SIGTERM, SIG_DFL);  // as the web engine does while it starts
        auto again = catch_quit_signals();
        if (!first || !again || *first != *again) std::exit(2);
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        std::exit(take_quit_signal(*again) == SIGTERM ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(QuitSignals, ASignalIgnoredAtTheFirstCallStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);  // nohup
        auto fd = catch_quit_signals();
        ::signal(SIGHUP, SIG_DFL);
        if (!fd || !catch_quit_signals()) std::exit(2);
        ::raise(SIGHUP);  // would end the process if it were not ignored again
        ::raise(SIGINT);
        std::exit(take_quit_signal(*fd) == SIGINT ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QuitSignalNames, NamesTheThreeAndNumbersOthers) {
  EXPECT_EQ(framework::quit_signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(framework::quit_signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(framework::quit_signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(framework::quit_signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
