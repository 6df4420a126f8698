#include <framework/stacking.h>
#include <gtest/gtest.h>

namespace {

using framework::StackedWindow;

// ours, viewable, override_redirect
StackedWindow ours(std::uint32_t id) { return {id, true, true, true}; }
StackedWindow managed(std::uint32_t id, bool viewable = true) { return {id, false, viewable, false}; }
StackedWindow popup(std::uint32_t id) { return {id, false, true, true}; }

TEST(StackTarget, JustAboveTheHighestManagedWindowAndBelowEveryPopup) {
  struct Case {
    const char* name;
    std::vector<StackedWindow> top_down;
    std::optional<std::uint32_t> want;
  } cases[] = {
      // A full-screen window raised over the pet: the pet goes back above it.
      {"managed window over ours", {managed(1), ours(9), managed(2)}, 1},
      // A menu opened over the pet stays over it: the pet goes above the window under the menu.
      {"a menu over a managed window over ours", {popup(5), managed(1), ours(9)}, 1},
      {"a menu over ours", {popup(5), ours(9), managed(1)}, std::nullopt},
      {"ours on top already", {ours(9), managed(1), managed(2)}, std::nullopt},
      // Unmapped windows and popups count for nothing.
      {"unmapped and popups only above", {managed(3, false), popup(4), ours(9), managed(1)}, std::nullopt},
      {"nothing but ours", {ours(9)}, std::nullopt},
      {"no window", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(framework::stack_target(c.top_down), c.want);
  }
}

}  // namespace
