#include <process/process.h>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/calls.h"
#include "support/signing.h"

namespace pr = framework::plugins::process;

TEST(ProcessRestart, CurrentCommandIsThisProgramWithItsArguments) {
  auto c = pr::current_command();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->program, std::filesystem::read_symlink("/proc/self/exe"));
  ASSERT_FALSE(c->args.empty());
  EXPECT_EQ(std::filesystem::path(c->args[0]).filename(), c->program.filename());
}

TEST(ProcessRestart, RestartAnswersThenEndsTheLoop) {
  auto fake = configured_app(framework::AppConfig{});
  std::shared_ptr<framework::App> app = fake;
  pr::Options o;
  o.command = pr::RestartCommand{"/bin/true", {"true"}};
  o.run = [](const pr::RestartCommand&) {};  // the process exit must not run anything here
  auto plugin = pr::init(o);
  ASSERT_TRUE(plugin->init(app).has_value());
  auto r = call_plugin(*plugin, app, "restart", nlohmann::json::object());
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(fake->exit_code, 0);
  EXPECT_FALSE(call_plugin(*plugin, app, "exit", nlohmann::json::object()).handled);
}

TEST(ProcessRestart, ExecRunsTheProgramWithTheSameArguments) {
  Signing folder;
  const auto out = folder.dir() / "ran";
  const auto script = folder.dir() / "program";
  // The script ends `$0` and each argument with `|`, so `two words` as one field shows that
  // arguments are not split at spaces.
  write_file(script, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + out.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    pr::exec_command({script, {script.string(), "--flag", "two words"}});
    // Reached only if the exec returns; 127 then fails the status check, and `_exit` keeps the
    // child out of the remaining tests.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(out), script.string() + "|--flag|two words|");
}
