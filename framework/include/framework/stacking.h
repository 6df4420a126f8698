#pragma once
// Where a window kept above the others goes in the X stacking, worked out without a display.
#include <cstdint>
#include <optional>
#include <vector>

namespace framework {

struct StackedWindow {
  std::uint32_t id = 0;
  bool ours = false;               // one of the windows kept above
  bool viewable = false;           // mapped, with its parents
  bool override_redirect = false;  // outside the window manager: a menu, popup or tooltip
};

// Given the root's children from the top down, the window ours go just above: the highest
// viewable one the window manager stacks. None when ours stand above every such window already.
std::optional<std::uint32_t> stack_target(const std::vector<StackedWindow>& top_down);

}  // namespace framework
