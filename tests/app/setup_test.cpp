#include <gtest/gtest.h>

#include <deep_link/deep_link.h>

#include <filesystem>

#include "app/app.h"
#include "monitor/engine.h"
#include "support/fakes.h"

namespace {

// Without a toolkit the tray icon cannot be built: setup stops there with that error, after the
// scheme registration and before the placement thread and the monitor.
TEST(Setup, ATrayThatCannotBeBuiltEndsSetupAfterTheRegistration) {
  auto home = std::filesystem::temp_directory_path() / ("shell-setup-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  auto app = std::make_shared<FakeApp>();
  framework::plugins::deep_link::Options o;
  o.env = [&](const std::string& n) -> std::optional<std::string> {
    if (n == "XDG_DATA_HOME") return home.string();
    return std::nullopt;
  };
  o.executable = "/opt/wobbin/wobbin";
  o.launch_args = std::vector<std::string>{"/opt/wobbin/wobbin"};
  o.run_xdg_mime = false;
  auto links = std::make_unique<framework::plugins::deep_link::DeepLink>(o);
  ASSERT_TRUE(links->init(app));
  app->plugins.push_back(std::move(links));

  auto r = wobbin::setup_app(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the toolkit application does not exist");
  EXPECT_TRUE(std::filesystem::exists(home / "applications" / "com.wobbin.test.desktop"));
  EXPECT_EQ(app->try_state<monitor::MonitorEngine>(), nullptr);
  EXPECT_TRUE(app->take_events().empty());
  std::filesystem::remove_all(home);
}

}  // namespace
