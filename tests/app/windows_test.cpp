/*
 * Drives the window commands, the tray menu and the second launch against the fakes, then compares
 * the logged window calls, the events and the exit code. Commands go through dispatch() and the
 * app's invoke handler; the tray and launch functions are called directly. The windows are "pet",
 * the "tasks" bubble placed next to it, and "social", the panel the tray opens. Cases get a fresh
 * Scene, because the logs and visibility carry over between calls on the same one.
 */
#include <gtest/gtest.h>

#include <deep_link/deep_link.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/windows_and_tray.h"
#include "support/fakes.h"

namespace {

using nlohmann::json;

// A pet of 200 x 200 at (1000, 500) on a 1920 x 1080 screen, with 40 pixels at the bottom outside
// the work area, and a bubble of 300 x 150. The expected positions in the tests follow from these
// numbers. Member order matters: app comes first because pet and tasks are made from it. A test
// that puts another app in place must fetch the states again, or it goes on looking at the old
// ones.
struct Scene {
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeWindowState> pet = app->add_window("pet");
  std::shared_ptr<FakeWindowState> tasks = app->add_window("tasks");
  Scene() {
    pet->position = {1000, 500};
    pet->size = {200, 200};
    pet->monitor = framework::Monitor{std::nullopt, {0, 0}, {1920, 1080}, 1.0};
    tasks->size = {300, 150};
    app->work_area = framework::WorkArea{0, 0, 1920, 1040};
  }
};

// Sends the command with an empty argument object. The result is nullopt only when the handler
// does not know the command.
std::optional<framework::Reply> dispatch(Scene& s, const std::string& command) {
  return call(s.app, command, json::object(), wobbin::app_invoke_handler);
}

// One way for a command to fail: arrange spoils the fresh scene, even by replacing its app, and
// error is the whole reply body expected.
struct ErrorCase {
  std::function<void(Scene&)> arrange;
  std::string error;
  std::size_t anchors = 0;  // placements announced before the failure
};

// Each case on a fresh scene: the command fails with the case's text.
void expect_errors(const std::string& command, const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    Scene s;
    c.arrange(s);
    auto reply = dispatch(s, command);
    // A failed assertion leaves only this helper, so the remaining cases are skipped while the
    // calling test carries on.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->body, c.error);
    // Read from s.app after arrange has run, so a replaced app is the one that is counted.
    EXPECT_EQ(s.app->take_events().size(), c.anchors) << c.error;
  }
}

const Event kAnchor{"tasks", "tasks-anchor-updated", R"({"side":"left","tailLeft":248.0,"placement":"top"})"};

TEST(SyncTasksWindow, PlacesTheBubbleAndAnnouncesTheAnchorToTheBubbleOnly) {
  Scene s;
  auto reply = dispatch(s, "sync_tasks_window_position");
  ASSERT_TRUE(reply && reply->ok) << (reply ? reply->body : "");
  // The reply body is JSON text, so the string arrives with its quotes.
  EXPECT_EQ(reply->body, "\"left\"");
  // The bubble's tail points at the middle of the pet: 852 + 248 (tailLeft) = 1100 = 1000 + 200 /
  // 2. Its lower edge is at 324 + 150 = 474, above the pet's top at 500.
  EXPECT_EQ(s.tasks->calls, std::vector<std::string>{"move 852 324"});
  auto events = s.app->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, kAnchor.target);
  EXPECT_EQ(events[0].name, kAnchor.name);
  // Compared as parsed JSON, so key order and the way numbers are written do not matter.
  EXPECT_EQ(json::parse(events[0].payload), json::parse(kAnchor.payload));
}

// No case expects an event. For the failed move this means that the anchor is announced only once
// the bubble has been moved.
TEST(SyncTasksWindow, AnswersThePlacementErrors) {
  expect_errors("sync_tasks_window_position",
                {
                    {[](Scene& s) { s.app = std::make_shared<FakeApp>(); s.app->add_window("tasks"); },
                     "pet window not found"},
                    {[](Scene& s) { s.app = std::make_shared<FakeApp>(); s.app->add_window("pet"); },
                     "tasks window not found"},
                    {[](Scene& s) { s.pet->monitor.reset(); }, "monitor not found"},
                    {[](Scene& s) { s.tasks->fail_move = "window is gone"; }, "window is gone"},
                });
}

TEST(ToggleTasksWindow, ShowsPlacedAndFocusedThenHides) {
  Scene s;
  auto first = dispatch(s, "toggle_tasks_window");
  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->body, "null");
  // The bubble is placed once before it is shown and once after, hence two moves and two anchor
  // events.
  EXPECT_EQ(s.tasks->calls, (std::vector<std::string>{"move 852 324", "show", "move 852 324", "focus"}));
  EXPECT_TRUE(s.tasks->visible);
  EXPECT_EQ(s.app->take_events().size(), 2u);

  // Empties the log, so that what follows holds the second toggle alone.
  s.tasks->calls.clear();
  auto second = dispatch(s, "toggle_tasks_window");
  ASSERT_TRUE(second && second->ok);
  EXPECT_EQ(s.tasks->calls, std::vector<std::string>{"hide"});
  EXPECT_FALSE(s.tasks->visible);
  EXPECT_TRUE(s.app->take_events().empty());
}

TEST(ToggleTasksWindow, IgnoresPlacementAndFocusFailuresButNotShowOrVisibility) {
  {
    Scene s;
    s.app = std::make_shared<FakeApp>();
    // The scene's first tasks state belongs to the app just replaced, so the new app's state takes
    // its place.
    s.tasks = s.app->add_window("tasks");
    s.tasks->fail_focus = "refused";
    auto reply = dispatch(s, "toggle_tasks_window");
    ASSERT_TRUE(reply && reply->ok);  // no pet: both placements fail quietly
    EXPECT_EQ(s.tasks->calls, (std::vector<std::string>{"show", "focus"}));
    EXPECT_TRUE(s.app->take_events().empty());
  }
  // A failing show comes after the first placement, so one anchor is already out. The other
  // failures come before any placement or on the way to hiding, and announce nothing.
  expect_errors("toggle_tasks_window",
                {
                    {[](Scene& s) { s.tasks->fail_visible = "no answer"; }, "no answer"},
                    {[](Scene& s) { s.tasks->fail_show = "cannot show"; }, "cannot show", 1},
                    {[](Scene& s) { s.tasks->visible = true; s.tasks->fail_hide = "cannot hide"; }, "cannot hide"},
                    {[](Scene& s) { s.app = std::make_shared<FakeApp>(); }, "tasks window not found"},
                });
}

// The items of a case are sent in turn to one scene whose windows start hidden. Ids must match
// exactly: "Show" with a capital, "tasks " with a space and the empty id do nothing. Only "quit"
// sets an exit code, and it is 0.
TEST(TrayMenu, ActsOnTheItemIds) {
  struct Case {
    std::vector<std::string> items;
    bool pet_visible, panel_visible;
    std::vector<std::string> pet_calls, panel_calls;
    std::optional<int> exit;
  } cases[] = {
      {{"show"}, true, false, {"show"}, {}, std::nullopt},
      {{"show", "hide"}, false, false, {"show", "hide"}, {}, std::nullopt},
      // "Control Panel" brings the panel to the front each time; it never hides it.
      {{"tasks"}, false, true, {}, {"show", "focus"}, std::nullopt},
      {{"tasks", "tasks"}, false, true, {}, {"show", "focus", "show", "focus"}, std::nullopt},
      {{"quit"}, false, false, {}, {}, 0},
      {{"Show", "tasks ", ""}, false, false, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Scene s;
    auto panel = s.app->add_window("social");
    for (const auto& item : c.items) wobbin::on_tray_menu_event(s.app, item);
    EXPECT_EQ(s.pet->visible, c.pet_visible);
    EXPECT_EQ(panel->visible, c.panel_visible);
    EXPECT_EQ(s.pet->calls, c.pet_calls);
    EXPECT_EQ(panel->calls, c.panel_calls);
    // The bubble has ways of its own: the menu leaves it alone.
    EXPECT_TRUE(s.tasks->calls.empty());
    EXPECT_EQ(s.app->exit_code, c.exit);
    EXPECT_TRUE(s.app->take_events().empty());
  }
}

TEST(TrayMenu, PassesOverMissingWindowsAndFailures) {
  auto app = std::make_shared<FakeApp>();
  // With no windows at all there is nothing to compare; the calls only have to return.
  for (const char* item : {"show", "hide", "tasks"}) wobbin::on_tray_menu_event(app, item);
  Scene s;
  auto panel = s.app->add_window("social");
  panel->fail_show = "cannot show";
  panel->fail_focus = "refused";
  wobbin::on_tray_menu_event(s.app, "tasks");
  // Focus is still tried after show has failed.
  EXPECT_EQ(panel->calls, (std::vector<std::string>{"show", "focus"}));
}

// Shows the pet only when it is hidden and the arguments hold no link. A visible pet gets no call
// at all, not even focus, and an unknown flag counts as no link.
TEST(SecondLaunch, WithoutALinkShowsAHiddenPetAndNothingMore) {
  struct Case {
    std::vector<std::string> argv;
    bool pet_visible;
    std::vector<std::string> pet_calls;
  } cases[] = {
      {{"wobbin"}, false, {"show"}},
      {{"wobbin"}, true, {}},
      {{"wobbin", "--some-flag"}, false, {"show"}},
      // A sign-in link is for the pages; the pet stays as the user left it.
      {{"wobbin", "glimmet://auth/callback#t=1"}, false, {}},
  };
  for (const auto& c : cases) {
    Scene s;
    auto panel = s.app->add_window("social");
    framework::plugins::deep_link::Options o;
    o.launch_args = std::vector<std::string>{"wobbin"};
    // Keeps xdg-mime from being run, as that tool changes the link handlers of the user who runs
    // the tests.
    o.run_xdg_mime = false;
    auto links = std::make_unique<framework::plugins::deep_link::DeepLink>(o);
    ASSERT_TRUE(links->init(s.app));
    // Handed to the app only after init, as the app then owns the plugin and finds it by name.
    s.app->plugins.push_back(std::move(links));
    s.pet->visible = c.pet_visible;
    wobbin::on_secondary_instance(s.app, c.argv, "/tmp");
    EXPECT_EQ(s.pet->calls, c.pet_calls) << c.argv.back();
    EXPECT_TRUE(s.tasks->calls.empty());
    EXPECT_TRUE(panel->calls.empty());
  }
}

}  // namespace
